/*
 * Keeps the finalized and tentative segment lists of one speaker behind a single mutex. Readers
 * get copies, so a caller can walk a list while the timeline goes on writing. Segments enter at
 * the back of a list, move from tentative to finalized in bulk, and are taken back from the end.
 * Private helpers take no lock and rely on the public method that calls them to hold it, because
 * the mutex is not recursive.
 */
#include "Brookvoice/OnlineDiarization/DiarizerSpeaker.h"

namespace brookvoice {

namespace {
// Adds up the segments one by one, so frames covered by two segments of the list count twice.
float durationOf(const std::vector<DiarizerSegment>& segments) {
    float sum = 0;
    for (const auto& segment : segments) sum += segment.duration();
    return sum;
}
std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
    std::int64_t sum = 0;
    for (const auto& segment : segments) sum += segment.length();
    return sum;
}
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
    if (list.empty()) return std::nullopt;
    // Copied out before pop_back destroys the element. The caller must hold the speaker's lock, as
    // the list is a guarded member.
    DiarizerSegment last = list.back();
    list.pop_back();
    return last;
}
}  // namespace

DiarizerSpeaker::DiarizerSpeaker(SegmentId id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// The id is new because the snapshot carries none, so a speaker built this way cannot be matched
// to the earlier one by id.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(makeRandomSegmentId()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard guard(lock_);
    return name_;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_;
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard guard(lock_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    finalizedSegments_ = std::move(segments);
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard guard(lock_);
    // Reads name_ directly; calling name() here would lock the same mutex a second time.
    return name_ ? *name_ : "Speaker " + std::to_string(index_.load());
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard guard(lock_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

std::size_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_.size() + tentativeSegments_.size();
}

std::size_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_.size();
}

std::size_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard guard(lock_);
    return tentativeSegments_.size();
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard guard(lock_);
    // Tentative segments are looked at first because they follow the finalized ones in time.
    // popLastLocked and popLastIf use the same order and must stay in step with this.
    if (!tentativeSegments_.empty()) return tentativeSegments_.back();
    if (!finalizedSegments_.empty()) return finalizedSegments_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(finalizedSegments_) + durationOf(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard guard(lock_);
    return durationOf(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard guard(lock_);
    // Both lists are summed under one lock, so a concurrent finalize cannot make segments count
    // twice or go missing.
    return framesOf(finalizedSegments_) + framesOf(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard guard(lock_);
    return framesOf(finalizedSegments_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard guard(lock_);
    return framesOf(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
}

void DiarizerSpeaker::reassign(std::int64_t toSlot) {
    std::lock_guard guard(lock_);
    index_.store(toSlot);
}

void DiarizerSpeaker::finalize() {
    std::lock_guard guard(lock_);
    // Tentative segments go behind the existing finalized ones, which keeps the order of emission.
    // Both steps happen under one lock, so no reader sees a segment in both lists or in neither.
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard guard(lock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    std::lock_guard guard(lock_);
    // Everything but the id is put back in place, so callers that hold a pointer to this speaker
    // see the restored state.
    index_.store(snapshot.index);
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
    if (!keepingName) name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{name_, index_.load(), finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard guard(lock_);
    tentativeSegments_.clear();
    // With keepingCapacity the buffer stays allocated, which suits the timeline as it clears and
    // refills this list with each chunk. Otherwise shrink_to_fit asks for the memory back, a
    // request the library may ignore.
    if (!keepingCapacity) tentativeSegments_.shrink_to_fit();
}

void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    tentativeSegments_.push_back(segment);
}

void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    finalizedSegments_.push_back(segment);
}

void DiarizerSpeaker::append(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(segment);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard guard(lock_);
    return popBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard guard(lock_);
    return popBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard guard(lock_);
    return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}

// The caller must hold lock_. An empty result means that both lists are empty.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastLocked() {
    if (!tentativeSegments_.empty()) return popBack(tentativeSegments_);
    return popBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard guard(lock_);
    return popLastLocked();
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard guard(lock_);
    // Points into the list rather than copying. It stays valid because the lock is held until the
    // element is popped.
    const DiarizerSegment* last = !tentativeSegments_.empty()   ? &tentativeSegments_.back()
                                  : !finalizedSegments_.empty() ? &finalizedSegments_.back()
                                                                : nullptr;
    // The predicate runs with the lock held, so it must look only at the segment it is given;
    // calling a locking method of this speaker from it would deadlock.
    if (!last || !predicate(*last)) return std::nullopt;
    // Removes the very element just tested, since the lock was not released and the choice of list
    // is the same.
    return popLastLocked();
}

}  // namespace brookvoice
