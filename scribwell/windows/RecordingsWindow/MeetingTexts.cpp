/*
 * Writes the Transcript and Notes tabs into a QTextDocument through a cursor, and reads back the
 * links placed there. Runs are formatted through one helper that stores the resolved colour
 * together with the name of its brand colour, so a change of look can recolour the text without
 * building it again. The links carry a prefix and a payload, and the functions that write them and
 * the one that reads them must keep the same encoding. Both page builders clear the document
 * first, so each call replaces the whole text.
 */
#include "scribwell/windows/RecordingsWindow/MeetingTexts.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"

namespace scribwell {

namespace {
// `colour` has to be `brand` as resolved for the view: the run is drawn in the first, but a later
// retint looks up the second by its stored name.
QTextCharFormat format(const QFont& font, const QColor& colour, const BrandColour& brand) {
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(colour);
    f.setProperty(MeetingTexts::brandProperty, QString::fromLatin1(brand.name));
    return f;
}

// Works on its own copy of the format, so the caller can go on using the unlinked one for the text
// that follows.
QTextCharFormat linked(QTextCharFormat f, const std::string& link) {
    f.setAnchor(true);
    f.setAnchorHref(toQString(link));
    return f;
}

// A negative time counts as 0, and the integer division drops the part of a second: 65999 ms is
// shown as second 65.
std::string clockOf(int64_t ms) { return RecordingPlayerBar::clock(static_cast<double>(std::max<int64_t>(ms, 0) / 1000)); }
}  // namespace

MeetingTexts::Colours MeetingTexts::Colours::of(const QWidget* view) { return {Brand::ink.on(view), Brand::sub.on(view)}; }

void MeetingTexts::retint(QTextDocument& document, const QWidget* view) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            QString name = fragment.charFormat().property(brandProperty).toString();
            // Runs without a brand name were not made by `format` and keep their colours.
            if (name.isEmpty()) continue;
            for (const BrandColour* brand : Brand::all())
                if (name == QLatin1String(brand->name)) {
                    QTextCursor cursor(&document);
                    cursor.setPosition(fragment.position());
                    cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                    // Only the foreground is set, so the merge leaves the run's font, link, tool
                    // tip and brand name as they were.
                    QTextCharFormat colour;
                    colour.setForeground(brand->on(view));
                    cursor.mergeCharFormat(colour);
                }
        }
}

std::string MeetingTexts::seekLink(int64_t ms) { return seekPrefix + std::to_string(ms); }

// The label is percent-encoded so that spaces and reserved characters survive in a URL: "A 1"
// gives "scribwell-speaker:A%201".
std::string MeetingTexts::speakerLink(const std::string& label) {
    return speakerPrefix + QUrl::toPercentEncoding(toQString(label)).toStdString();
}

MeetingTexts::Link MeetingTexts::read(const QUrl& url) {
    // Fully encoded, so that the label is decoded exactly once below: a label with a literal "%20"
    // travels as "%2520" and comes back unchanged.
    const QString text = url.toString(QUrl::FullyEncoded);
    const QString speaker = QLatin1String(speakerPrefix), seek = QLatin1String(seekPrefix);
    if (text.startsWith(speaker))
        return {Link::Kind::speaker, 0, QUrl::fromPercentEncoding(text.mid(speaker.size()).toUtf8()).toStdString()};
    if (text.startsWith(seek)) {
        QString digits = text.mid(seek.size());
        // Eighteen digits stay below the largest int64_t, which has nineteen, so the conversion
        // below can't overflow.
        if (digits.isEmpty() || digits.size() > 18) return {};
        // A sign is refused too, so a link made from a negative time reads as `other`.
        for (QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
        return {Link::Kind::seek, digits.toLongLong(), {}};
    }
    return {};
}

void MeetingTexts::conversation(QTextDocument& document, const Transcript& transcript,
                                const std::optional<SpeakerNameRecord>& names, bool canSeek, const Colours& colours) {
    document.clear();
    QTextCursor cursor(&document);
    const QTextCharFormat time = format(Fonts::monospacedDigits(11), colours.sub, Brand::sub);
    const QTextCharFormat name = format(Fonts::system(12, QFont::DemiBold), colours.ink, Brand::ink);
    const QTextCharFormat body = format(Fonts::system(13), colours.ink, Brand::ink);
    const auto& segments = transcript.segments;
    // No increment here: the inner loop moves `i` past the whole turn, and by at least one since
    // the first segment matches its own label. Segments by A, A, B give two paragraphs, the first
    // with the time of the first A.
    for (size_t i = 0; i < segments.size();) {
        const std::string& label = segments[i].speaker;
        const int64_t start = segments[i].start_ms;
        std::string text;
        for (; i < segments.size() && segments[i].speaker == label; ++i) {
            if (!text.empty()) text += ' ';
            text += segments[i].text;
        }
        cursor.insertText(toQString(clockOf(start)), canSeek ? linked(time, seekLink(start)) : time);
        // The gap goes in without the link, so only the clock itself can be clicked.
        cursor.insertText(QStringLiteral("  "), time);
        std::optional<std::string> shown;
        if (names) {
            auto entry = names->speakers.find(label);
            if (entry != names->speakers.end()) shown = entry->second.name;
        }
        // The link holds the transcript's label and not the name shown, so it still finds the
        // speaker after a rename.
        QTextCharFormat speaker = linked(name, speakerLink(label));
        speaker.setToolTip(localised("Rename", "Переименовать"));
        cursor.insertText(toQString(shown.value_or(SpeakerNames::described(label))), speaker);
        cursor.insertText(QStringLiteral("\n"), name);
        cursor.insertText(toQString(text + "\n\n"), body);
    }
}

void MeetingTexts::notesPage(QTextDocument& document, const std::string& notes, const std::vector<int64_t>& marks,
                             const std::optional<Transcript>& transcript, const std::optional<SpeakerNameRecord>& names,
                             bool canSeek, const Colours& colours, const std::vector<MeetingNotes::KeptBeside>& kept) {
    document.clear();
    QTextCursor cursor(&document);
    const QTextCharFormat body = format(Fonts::system(13), colours.ink, Brand::ink);
    const QTextCharFormat heading = format(Fonts::system(12, QFont::DemiBold), colours.sub, Brand::sub);
    const QTextCharFormat time = format(Fonts::monospacedDigits(11), colours.sub, Brand::sub);
    if (!marks.empty()) {
        cursor.insertText(toQString(std::string(localised("Marked moments", "Пометки")) + "\n"), heading);
        std::optional<Transcript> reading;
        // The names are put into the transcript once, before the loop, and each mark then looks up
        // its words in that copy.
        if (transcript) reading = SpeakerNames::forReading(*transcript, names);
        for (int64_t mark : marks) {
            cursor.insertText(toQString(clockOf(mark)), canSeek ? linked(time, seekLink(mark)) : time);
            // Without a transcript, or when no words are found for the mark, the line holds the
            // time alone.
            std::optional<std::string> words = reading ? MeetingNotes::moment(mark, *reading) : std::nullopt;
            cursor.insertText(toQString(words ? "  " + *words + "\n\n" : std::string("\n\n")), body);
        }
    }
    if (!notes.empty()) {
        cursor.insertText(toQString(std::string(localised("Notes", "Заметки")) + "\n"), heading);
        cursor.insertText(toQString(notes), body);
    }
    // Words typed that met notes changed since: both are the meeting's, and
    // the page says where each is.
    for (const auto& file : kept) {
        // The cursor is at the start only when neither marks nor notes were written, so the page
        // never opens with blank lines.
        if (!cursor.atStart()) cursor.insertText(QStringLiteral("\n\n"), body);
        cursor.insertText(toQString(std::string(localised("Kept notes \u2014 ", "Сохранённые заметки \u2014 ")) + file.file + "\n"),
                          heading);
        cursor.insertText(localisedQString("Typed while Vesk could not write them, and kept here because the notes above "
                                           "changed after that.\n",
                                           "Набраны, когда Vesky не могла их записать, и сохранены здесь, потому что "
                                           "заметки выше с тех пор изменились.\n"),
                          format(Fonts::system(11), colours.sub, Brand::sub));
        cursor.insertText(toQString(file.text), body);
    }
    // The hint stands in only for a wholly empty page; a single kept file is enough to leave it
    // out.
    if (marks.empty() && notes.empty() && kept.empty())
        cursor.insertText(localisedQString("Nothing was noted in this meeting. While recording, the strip at the edge of the "
                                      "screen has a flag that marks a moment and a pencil for notes. The summary takes "
                                      "both as what mattered.",
                                      "В этой встрече заметок нет. Во время записи на полоске у края экрана есть флажок "
                                      "для пометки момента и карандаш для заметок. Саммари учитывает их как самое "
                                      "важное."),
                          format(Fonts::system(13), colours.sub, Brand::sub));
}

}  // namespace scribwell
