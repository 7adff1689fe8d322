#pragma once
// Who each speaker label of a transcript is. The record itself and its file
// "speakers.json" are the session folder's SpeakerNameRecord; this adds the
// typed source of an entry, the merge that keeps names across runs and the
// transcript prepared for reading.
#include <optional>
#include <string>

#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class SpeakerNames {
public:
    using Record = SpeakerNameRecord;
    using Entry = SpeakerNameRecord::Entry;

    enum class Source { account, config, model, manual };
    static std::string rawValue(Source source);
    static std::optional<Source> sourceFromRaw(const std::string& raw);
    // The source's name in the interface language.
    static std::string described(Source source);

    // `existing` is the record on disk, `fresh` the one just produced: names
    // given by hand always win, then fresh names, then older names; the
    // header (time, back-end, model) is the fresh one.
    static Record merged(const Record& existing, const Record& fresh);

    // A bare label's display form in the interface language ("them A" -> "они A").
    static std::string described(const std::string& label);

    // The transcript with every label replaced by its recorded name, else its
    // display form.
    static Transcript forReading(const Transcript& transcript, const std::optional<Record>& names);

    // The current time as "2025-03-04T09:15:00Z".
    static std::string timestampNow();
};

}  // namespace scribwell
