/*
 * Keeps the live transcript's entries and tracks which block of each speaker is still open.
 * Partial texts open or update a block, and the end of a segment closes it. Starting a recording
 * or changing the switch raises the epoch, so work that still carries the earlier number is
 * ignored. provisionalIndex holds positions in entries and must be rebuilt whenever these move.
 */
#include "scribwell/core/LiveTranscript/LiveTranscriptState.h"

#include <algorithm>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {

std::string LiveTranscriptState::rawValue(Speaker speaker) { return speaker == Speaker::you ? "you" : "them"; }

std::optional<LiveTranscriptState::Speaker> LiveTranscriptState::speakerFromRawValue(std::string_view raw) {
    if (raw == "you") return Speaker::you;
    if (raw == "them") return Speaker::them;
    return std::nullopt;
}

std::string LiveTranscriptState::label(Speaker speaker) {
    return speaker == Speaker::you ? localised("You", "Вы") : localised("Them", "Они");
}

std::string LiveTranscriptState::resumedLine() {
    return localised("\xE2\x80\x94 live transcript resumed \xE2\x80\x94", "\xE2\x80\x94 расшифровка продолжена \xE2\x80\x94");
}

// The epoch goes on counting instead of restarting, so late work from the previous recording
// cannot match the new one.
std::int64_t LiveTranscriptState::beginRecording(bool enabled) {
    entries.clear();
    provisionalIndex.clear();
    ++epoch;
    isEnabled = enabled;
    return epoch;
}

std::int64_t LiveTranscriptState::setEnabled(bool enabled) {
    if (enabled == isEnabled) return epoch;
    // Blocks are closed before the switch takes effect; text arriving after it opens new ones.
    freezeProvisionalBlocks();
    ++epoch;
    isEnabled = enabled;
    // A marker needs earlier speech to follow, so switching on in a still empty transcript adds
    // none.
    if (enabled && std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.isSpeech(); }))
        entries.push_back(Entry::resumed());
    return epoch;
}

void LiveTranscriptState::freezeProvisionalBlocks() {
    for (auto& e : entries)
        if (e.isSpeech()) e.block.isProvisional = false;
    provisionalIndex.clear();
}

// Text replaces the open block's content rather than being appended, and the block keeps its first
// start time. Blank text is ignored, so it neither opens a block nor clears one.
void LiveTranscriptState::applyPartial(Speaker speaker, const std::string& text, std::int64_t startMilliseconds,
                                       std::int64_t workEpoch) {
    if (!isEnabled || workEpoch != epoch) return;
    const std::string trimmed = trimmedText(text);
    if (trimmed.empty()) return;
    if (auto it = provisionalIndex.find(speaker); it != provisionalIndex.end()) {
        if (it->second < entries.size() && entries[it->second].isSpeech()) {
            entries[it->second].block.text = trimmed;
            return;
        }
    }
    entries.push_back(Entry::speech({speaker, trimmed, std::max<std::int64_t>(startMilliseconds, 0), true}));
    provisionalIndex[speaker] = entries.size() - 1;
    // A block can arrive later than one that started after it, hence the sort, which also corrects
    // the index just stored.
    orderCurrentEpochSpeech();
}

void LiveTranscriptState::orderCurrentEpochSpeech() {
    std::size_t stretch = 0;
    // Finds the position after the last marker: with a marker at index 2 of five entries, sorting
    // begins at 3. Without a marker it begins at 0.
    for (std::size_t i = entries.size(); i > 0; --i)
        if (!entries[i - 1].isSpeech()) {
            stretch = i;
            break;
        }
    // Equal start times keep their order of arrival.
    std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(stretch), entries.end(),
                     [](const Entry& a, const Entry& b) {
                         return a.isSpeech() && b.isSpeech() && a.block.startMilliseconds < b.block.startMilliseconds;
                     });
    // Sorting may have moved open blocks, so the old positions are useless.
    provisionalIndex.clear();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].isSpeech() && entries[i].block.isProvisional) provisionalIndex[entries[i].block.speaker] = i;
}

// After this the speaker's next partial opens a new block. Stale work, a disabled transcript or no
// open block gives false.
bool LiveTranscriptState::endSegment(Speaker speaker, std::int64_t workEpoch) {
    if (!isEnabled || workEpoch != epoch) return false;
    auto it = provisionalIndex.find(speaker);
    if (it == provisionalIndex.end()) return false;
    // Copied first, as erasing invalidates the iterator.
    const std::size_t index = it->second;
    provisionalIndex.erase(it);
    if (index >= entries.size() || !entries[index].isSpeech() || !entries[index].block.isProvisional) return false;
    entries[index].block.isProvisional = false;
    return true;
}

}  // namespace scribwell
