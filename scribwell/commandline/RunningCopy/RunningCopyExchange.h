#pragma once
// One request to the copy of Vesk that is already running, answered by an
// acknowledgement that repeats the request's identifier. Both halves run on
// the main thread; the asking half keeps the event loop turning in slices of
// at most 0.05 s while it waits, and stops waiting as soon as its answer is in.
#include <QString>
#include <optional>

namespace scribwell {

class RunningCopyExchange {
public:
    // The session-bus name the running copy holds while it runs.
    static constexpr const char* runningCopyName = "veskapp.scribwell.Running";

    // A new identifier: an upper-case UUID, 36 characters.
    static QString newIdentifier();

    // What came back: nothing, or an acknowledgement whose object is the
    // identifier alone (`detail` empty) or the identifier, one space and a
    // word that says what the running copy did (`detail`).
    struct Answer {
        bool arrived = false;
        QString detail;
        // Nothing arrived, yet a copy held the bus name when the wait ended:
        // it runs, and is too busy to answer.
        bool busy = false;
    };
    // The word after "<identifier> " in an acknowledgement's object; none
    // when the object is not an answer to `identifier`, an empty word when
    // it is the identifier alone.
    static std::optional<QString> answerTo(const QString& identifier, const QString& object);

    // A state the running copy may be in that answers a request by itself,
    // even while the copy is too busy to read it (saving its recording on
    // the way out, say): it holds the bus name `busName` from the moment it
    // enters the state. The answer is `detail`.
    struct Standing {
        QString busName;
        QString detail;
    };

    // An answer that says another follows once the running copy has done
    // what it was asked (a start, which takes a moment): `detail` is its
    // word, and the one that follows is waited for up to `seconds` more.
    struct Promise {
        QString detail;
        double seconds = 0;
    };

    // Posts `object` under `request` and waits up to `timeoutSeconds` for an
    // acknowledgement under `acknowledged` that answers `identifier`, or for
    // the running copy to be in `standing` (looked at before the request is
    // posted and at every slice of the wait, when the copy may be too busy
    // to answer; a wait for such an answer ends as soon as no copy runs).
    // With `promise`, an answer with its word is followed by the next answer
    // with a word of its own, which is the one returned; when none comes in
    // time, or the copy ends first, the promise's word is.
    // Nothing arrives at once when no copy of this user holds the bus name.
    // Makes a QCoreApplication when the process has none.
    static Answer ask(const QString& request, const QString& acknowledged, const QString& identifier,
                      const QString& object, double timeoutSeconds, const std::optional<Standing>& standing = std::nullopt,
                      const std::optional<Promise>& promise = std::nullopt);
    // The same without looking at the bus name first (the caller knows that
    // a copy runs; with `standing`, one that no longer holds it ends the wait).
    static Answer postAndWait(const QString& request, const QString& acknowledged, const QString& identifier,
                              const QString& object, double timeoutSeconds, const std::optional<Standing>& standing = std::nullopt,
                              const std::optional<Promise>& promise = std::nullopt);
};

}  // namespace scribwell
