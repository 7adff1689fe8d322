#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"

#include <QCoreApplication>
#include <QBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/media/MediaInfo.h"
#include "platform/text/PrintableText.h"
#include "scribwell/core/Sessions/MeetingAudio.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskSlider.h"
#include "scribwell/windows/RecordingsWindow/TrackPlayer.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {
QString rateTitle(float rate) {
    char text[16];
    auto result = std::to_chars(text, text + sizeof text, rate);
    return QString::fromLatin1(text, static_cast<int>(result.ptr - text)) + QStringLiteral("×");
}

void symbolButton(VeskButton* button, const QString& symbol, const QString& label, const char* identifier) {
    button->setImageOnly(true);
    button->setTitle(QString());
    button->setSymbol(symbol);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setObjectName(QLatin1String(identifier));
}
}  // namespace

RecordingPlayerBar::RecordingPlayerBar(QWidget* parent) : QWidget(parent) {
    back_ = new VeskButton(QString(), VeskButton::Kind::ghost, VeskButton::Size::regular);
    play_ = new VeskButton(QString(), VeskButton::Kind::primary, VeskButton::Size::regular);
    forward_ = new VeskButton(QString(), VeskButton::Kind::ghost, VeskButton::Size::regular);
    speed_ = new VeskButton(QStringLiteral("1×"), VeskButton::Kind::secondary, VeskButton::Size::small);
    slider_ = new VeskSlider;
    slider_->setRange(0, 1000);
    slider_->setValue(0);
    elapsed_ = new QLabel(QStringLiteral("00:00"));
    total_ = new QLabel(QStringLiteral("00:00"));

    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("player.problem"));
    // Names of files from outside are shown as they are, never as markup.
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setFont(Fonts::system(11));
    BrandAppearance::tintText(problem_, Tone(Brand::warning));
    problem_->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    column->addLayout(row);
    column->addWidget(problem_);

    symbolButton(back_, QStringLiteral("gobackward.15"), localised("Back 15 seconds", "Назад на 15 секунд"), "player.back");
    symbolButton(play_, QStringLiteral("play.fill"), localised("Play", "Слушать"), "player.play");
    symbolButton(forward_, QStringLiteral("goforward.15"), localised("Forward 15 seconds", "Вперёд на 15 секунд"),
                 "player.forward");
    connect(back_, &QAbstractButton::clicked, this, &RecordingPlayerBar::backClicked);
    connect(play_, &QAbstractButton::clicked, this, &RecordingPlayerBar::playClicked);
    connect(forward_, &QAbstractButton::clicked, this, &RecordingPlayerBar::forwardClicked);
    back_->setPictureSide(20);
    forward_->setPictureSide(20);
    play_->setPictureSide(16);
    play_->setPill(true);

    speed_->setPill(true);
    speed_->setToolTip(localised("Playback speed", "Скорость"));
    speed_->setAccessibleName(localised("Playback speed", "Скорость"));
    speed_->setObjectName(QStringLiteral("player.speed"));
    connect(speed_, &QAbstractButton::clicked, this, &RecordingPlayerBar::speedClicked);

    slider_->setObjectName(QStringLiteral("player.position"));
    slider_->setAccessibleName(localised("Position", "Позиция"));
    slider_->setTracking(true);
    slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slider_->setMinimumWidth(40);
    connect(slider_, &QAbstractSlider::valueChanged, this, [this] {
        if (!refreshing_) sliderMoved();
    });

    for (QLabel* label : {elapsed_, total_}) {
        label->setFont(Fonts::monospacedDigits(11));
        BrandAppearance::tintText(label, Tone(Brand::sub));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{back_, play_, forward_, elapsed_, slider_, total_, speed_})
        row->addWidget(w, w == slider_ ? 1 : 0, Qt::AlignVCenter);
    // Until the first load the play button is enabled with its tool tip and
    // does nothing.
}

RecordingPlayerBar::~RecordingPlayerBar() { dropPlayer(); }

namespace {
nlohmann::json recordOf(const platform::OpenFolder& folder) {
    auto bytes = folder.read("meta.json");
    return bytes ? platform::parseJson(*bytes.bytes) : nlohmann::json();
}

// "Can't play “name”: why." for the line under the controls.
std::string cannotPlayText(const std::string& file, const std::string& why) {
    const std::string name = platform::PrintableText::of(file);
    return localised("Can't play “" + name + "”: " + why + ".", "Не удаётся воспроизвести «" + name + "»: " + why + ".");
}

// The media layer's word for a file it can't read, as a reason: what stands
// there ("it is a named pipe") as it is, a decoder's failure as what it is.
std::string unreadableReason(const std::string& what) {
    if (what.rfind("it ", 0) == 0) return what;
    if (what == "no such file") return localised("it is gone", "его больше нет");
    // The decoder's own words, without the layer's wrapping of them.
    std::string detail = what;
    constexpr std::string_view wrapped = "unsupported or damaged audio file (";
    if (detail.rfind(wrapped, 0) == 0 && detail.back() == ')') detail = detail.substr(wrapped.size(), detail.size() - wrapped.size() - 1);
    return localised("it is damaged, cut short or not a sound file (", "он повреждён, обрезан или это не звук (") + detail +
           ")";
}

// The files a meeting would play but that are passed over because
// something other than a regular file stands under their names (a named
// pipe, a device, a link out of the folder): each named with why. Only
// those before the one it plays count; all when it plays none.
std::vector<std::string> passedOver(const platform::OpenFolder& folder, const nlohmann::json& record,
                                    const std::optional<std::string>& played) {
    std::vector<std::string> names;
    const auto files = record.is_object() ? record.find("files") : record.end();
    const auto named = [&](const char* key) -> std::optional<std::string> {
        if (!record.is_object() || files == record.end() || !files->is_object()) return std::nullopt;
        auto it = files->find(key);
        if (it == files->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (auto source = named("source")) names.push_back(*source);
    names.push_back("audio.m4a");
    names.push_back("mixed.m4a");
    if (!played)
        for (const char* key : {"mic", "system"})
            if (auto track = named(key)) names.push_back(*track);
    std::vector<std::string> refused, seen;
    for (const auto& name : names) {
        if (played && name == *played) break;
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (!folder.lists(name) || folder.hasFile(name)) continue;
        const auto opened = folder.open(name, SIZE_MAX);
        if (opened) continue;
        refused.push_back(cannotPlayText(name, unreadableReason(opened.reason().empty() ? "no such file" : opened.reason())));
    }
    return refused;
}
}  // namespace

std::optional<fs::path> RecordingPlayerBar::audioFile(const fs::path& folder) {
    const platform::OpenFolder opened(folder);
    auto name = MeetingAudio::file(opened, recordOf(opened));
    return name ? std::optional(folder / *name) : std::nullopt;
}

std::vector<RecordingPlayerBar::Track> RecordingPlayerBar::sessionTracks(const fs::path& folder) {
    const platform::OpenFolder opened(folder);
    std::vector<Track> tracks;
    for (const auto& part : MeetingAudio::tracks(opened, recordOf(opened))) tracks.push_back({folder / part.name, part.offset});
    return tracks;
}

std::string RecordingPlayerBar::clock(double seconds) {
    double truncated = std::trunc(seconds);
    long long s = truncated > 0 && std::isfinite(truncated) ? static_cast<long long>(truncated) : 0;
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60, s % 60);
    return text;
}

// Its length as the meeting's length is measured everywhere else
// (MeetingAudio: a track's frames, a compressed file's declared length), not
// what the decoder comes to: one length on the bar, the page and the list.
double RecordingPlayerBar::Stream::length() const { return probed; }

void RecordingPlayerBar::dropPlayer() {
    cancelWaits();
    playing_ = false;
    // Each player's stream is ended from here, on the program's own
    // connection to the sound server, by counted work off the window
    // thread (the process's end waits for it within its bound).
    streams_.clear();
}

void RecordingPlayerBar::lose() {
    // The track that could not be read on is named, with why; the bar
    // stays to say so.
    for (const auto& stream : streams_)
        if (const std::string why = stream.player->unreadable(); !why.empty())
            refused_ += (refused_.empty() ? "" : "\n") + cannotPlayText(stream.name, unreadableReason(why));
    showProblem();
    stop();
    dropPlayer();
    loaded_.reset();
    position_ = 0;
    refresh();
    if (onLost) onLost();
}

void RecordingPlayerBar::load(const std::optional<fs::path>& file) {
    if (file == (loading_ ? asked_ : loaded_)) return;
    asked_ = file;
    if (!file) {
        // Nothing to look at: empty at once, and an answer still to come is
        // not taken.
        take(Opened{}, ++requested_);
        return;
    }
    request([file = *file] { return Found{{{file, 0}}, file, {}}; });
}

void RecordingPlayerBar::loadSession(const std::optional<fs::path>& folder) {
    if (!folder) return load(std::nullopt);
    if (loading_ && asked_ == folder) return;
    asked_ = folder;
    request([folder = *folder] {
        const platform::OpenFolder opened(folder);
        const auto record = recordOf(opened);
        if (auto name = MeetingAudio::file(opened, record))
            return Found{{{folder / *name, 0}}, folder / *name, passedOver(opened, record, name)};
        Found found{{}, folder, passedOver(opened, record, std::nullopt)};
        for (const auto& part : MeetingAudio::tracks(opened, record)) found.tracks.push_back({folder / part.name, part.offset});
        return found;
    });
}

void RecordingPlayerBar::request(Finder find) {
    const uint64_t request = ++requested_;
    loading_ = true;
    pendingSeek_.reset();
    // What plays now goes on when the answer names it again.
    const std::optional<fs::path> current = streams_.empty() ? std::nullopt : loaded_;
    QPointer<RecordingPlayerBar> self(this);
    std::thread([self, bar = this, request, current, find = std::move(find)] {
        auto opened = std::make_shared<Opened>();
        try {
            auto found = find();
            if (current && found.loaded == *current) {
                opened->same = true;
                opened->loaded = found.loaded;
            } else {
                *opened = open(found.tracks, found.loaded, request, bar);
                opened->refused.insert(opened->refused.begin(), found.refused.begin(), found.refused.end());
            }
        } catch (const std::exception& e) {
            // Nothing that plays, and the bar says why.
            opened->refused.push_back(localised("Can't play this meeting: ", "Не удаётся воспроизвести встречу: ") +
                                      std::string(e.what()));
        }
        // Taken on the window thread, while the bar is there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, request, opened] {
                if (self) self->take(std::move(*opened), request);
            },
            Qt::QueuedConnection);
    }).detach();
}

RecordingPlayerBar::Opened RecordingPlayerBar::open(const std::vector<Track>& tracks, const fs::path& loaded,
                                                    uint64_t opened, RecordingPlayerBar* bar) {
    Opened result;
    for (const auto& track : tracks) {
        // Every file that does not play is named, with why.
        const std::string name = track.file.filename().string();
        const auto refuse = [&](const std::string& why) { result.refused.push_back(cannotPlayText(name, why)); };
        std::optional<platform::MediaInfo> info;
        try {
            info = platform::inspectMedia(track.file);
        } catch (const std::exception& e) {
            refuse(unreadableReason(e.what()));
            continue;
        }
        if (info->audioStreams < 1) {
            refuse(localised("it holds no sound", "в нём нет звука"));
            continue;
        }
        Stream stream;
        stream.name = name;
        // Word from its sound comes on the sound server's thread (never
        // once the player is gone, which the bar outlives; never before it
        // plays, which is after the bar took it) and is taken there,
        // unless another file was loaded meanwhile.
        auto onEvent = [bar, opened](TrackPlayer::Event event) {
            QMetaObject::invokeMethod(
                bar,
                [bar, opened, event] {
                    if (bar->opened_ != opened) return;
                    if (event == TrackPlayer::Event::ended)
                        bar->finishIfDone();
                    else if (event == TrackPlayer::Event::unreadable)
                        bar->lose();
                    else
                        bar->stop();
                },
                Qt::QueuedConnection);
        };
        try {
            stream.player = std::make_unique<TrackPlayer>(track.file, onEvent);
        } catch (const TrackPlayer::Refused& refused) {
            result.refused.push_back(refused.what());
            continue;
        } catch (const std::exception& e) {
            refuse(unreadableReason(e.what()));
            continue;
        }
        stream.offset = std::max(0.0, track.offset);
        // Measured as the meeting's length is everywhere else.
        const platform::OpenFolder folder(track.file.parent_path());
        stream.probed = MeetingAudio::fileLength(folder, track.file.filename().string()).value_or(std::max(0.0, info->duration));
        result.streams.push_back(std::move(stream));
    }
    result.loaded = loaded;
    return result;
}

void RecordingPlayerBar::take(Opened opened, uint64_t request) {
    if (request != requested_) return;  // another load was asked for since
    loading_ = false;
    if (!opened.same) {
        stop();
        dropPlayer();
        loaded_.reset();
        position_ = 0;
        opened_ = request;
        streams_ = std::move(opened.streams);
        refused_.clear();
        for (const auto& why : opened.refused) refused_ += (refused_.empty() ? "" : "\n") + why;
        playFailure_.clear();
        showProblem();
        for (auto& stream : streams_) stream.player->setRate(rates[rateIndex_]);
        if (!streams_.empty()) loaded_ = opened.loaded;
        refresh();
    }
    if (onLoaded) onLoaded();
    if (auto ms = std::exchange(pendingSeek_, std::nullopt)) seek(*ms);
}

bool RecordingPlayerBar::isPlaying() const { return playing_; }

bool RecordingPlayerBar::anyStreamPlaying() const {
    return std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.player->isPlaying(); });
}

double RecordingPlayerBar::duration() const {
    double length = 0;
    for (const auto& stream : streams_) length = std::max(length, stream.offset + stream.length());
    return length;
}

double RecordingPlayerBar::currentTime() const {
    if (streams_.empty()) return 0;
    if (!playing_) return position_;
    // Where the sound is as heard: the furthest of the tracks sounding now.
    // While none does (the time line runs toward a track still to come) it
    // runs at the chosen pace from where it last stood.
    std::optional<double> heard;
    for (const auto& stream : streams_)
        if (!stream.wait && stream.player->isPlaying())
            heard = std::max(heard.value_or(0.0), stream.offset + stream.player->position());
    const double now = heard ? *heard : position_ + clock_.elapsed() / 1000.0 * rates[rateIndex_];
    return std::min(now, duration());
}

double RecordingPlayerBar::sliderMaximum() const { return std::max(duration(), 1.0); }

void RecordingPlayerBar::cancelWaits() {
    for (auto& stream : streams_)
        if (stream.wait) {
            stream.wait->stop();
            stream.wait->deleteLater();
            stream.wait = nullptr;
        }
}

void RecordingPlayerBar::place() {
    cancelWaits();
    const double rate = rates[rateIndex_];
    std::string failure;
    for (auto& stream : streams_) {
        TrackPlayer* player = stream.player.get();
        const double local = position_ - stream.offset;
        const double length = stream.length();
        // A player that never played is not paused: that would open its sound output for nothing.
        auto hold = [player] {
            if (player->isPlaying()) player->pause();
        };
        if (local < 0) {
            hold();
            player->setPosition(0);
            if (!playing_) continue;
            // Starts when the time line reaches this track.
            stream.wait = new QTimer(this);
            stream.wait->setSingleShot(true);
            connect(stream.wait, &QTimer::timeout, this, [this, player] {
                if (!playing_) return;
                player->setPosition(0);
                if (!player->play()) cannotPlay(player->playFailure());
            });
            stream.wait->start(static_cast<int>(std::ceil(-local / rate * 1000)));
        } else if (length > 0 && local >= length) {
            hold();
            player->setPosition(length);
        } else {
            player->setPosition(local);
            if (!playing_)
                hold();
            else if (!player->play() && failure.empty())
                failure = player->playFailure();
        }
    }
    if (!failure.empty()) {
        // Nothing played: the bar stays where the press found it.
        const double from = position_;
        cannotPlay(failure);
        position_ = from;
        refresh();
    }
}

void RecordingPlayerBar::cannotPlay(const std::string& why) {
    // Nothing sounds: the bar shows no running clock, and the next press
    // tries again.
    stop();
    playFailure_ = why;
    showProblem();
}

QString RecordingPlayerBar::problem() const {
    std::string text = refused_;
    if (!playFailure_.empty()) text += (text.empty() ? "" : "\n") + playFailure_;
    return QString::fromStdString(text);
}

void RecordingPlayerBar::showProblem() {
    const QString text = problem();
    problem_->setText(text);
    problem_->setVisible(!text.isEmpty());
}

void RecordingPlayerBar::setCurrentTime(double seconds) {
    if (streams_.empty()) return;
    position_ = std::clamp(seconds, 0.0, duration());
    clock_.restart();
    place();
}

void RecordingPlayerBar::finishIfDone() {
    if (!playing_) return;
    const bool waiting = std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.wait; });
    if (anyStreamPlaying() || waiting) return;
    // Every track has played to its end.
    playing_ = false;
    position_ = duration();
    refresh();
}

void RecordingPlayerBar::refresh() {
    refreshing_ = true;
    double length = duration(), now = currentTime();
    slider_->setRange(0, static_cast<int>(std::llround(std::max(length, 1.0) * 1000)));
    slider_->setValue(static_cast<int>(std::llround(now * 1000)));
    refreshing_ = false;
    elapsed_->setText(QString::fromStdString(clock(now)));
    total_->setText(QString::fromStdString(clock(length)));
    if (length != shownLength_) {
        shownLength_ = length;
        if (onLength) onLength();
    }

    bool playing = isPlaying();
    QString label = playing ? localised("Pause", "Пауза") : localised("Play", "Слушать");
    play_->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    play_->setAccessibleName(label);
    bool recording = isRecording && isRecording();
    play_->setEnabled(hasPlayer() && !recording);
    play_->setToolTip(recording ? localisedQString("Not during a recording: it would end up in it.",
                                                    "Не во время записи: звук попадёт в неё.")
                                : label);
}

void RecordingPlayerBar::start() { play(true); }

void RecordingPlayerBar::play(bool overFromTheEnd) {
    if (streams_.empty()) return;
    if (isRecording && isRecording()) return;
    if (!playing_) {
        // The play button at the end starts over; a moment asked for stays where it is.
        if (overFromTheEnd && position_ >= duration() - 0.05) position_ = 0;
        playing_ = true;
        clock_.restart();
        place();
        if (!playing_) return;  // it could not play, and says so
        if (!playFailure_.empty()) {
            playFailure_.clear();
            showProblem();
        }
    }
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setInterval(250);
        connect(timer_, &QTimer::timeout, this, &RecordingPlayerBar::tick);
        timer_->start();
    }
    refresh();
}

void RecordingPlayerBar::tick() {
    if (playing_ && currentTime() >= duration() && duration() > 0) finishIfDone();
    if (!isPlaying() && timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    refresh();
}

void RecordingPlayerBar::stop() {
    // Stopping keeps the position (a media player's own stop would rewind).
    if (playing_) {
        position_ = currentTime();
        playing_ = false;
        cancelWaits();
        for (auto& stream : streams_)
            if (stream.player->isPlaying()) stream.player->pause();
    }
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    refresh();
}

void RecordingPlayerBar::seek(int64_t ms) {
    if (loading_) {
        pendingSeek_ = ms;
        return;
    }
    if (streams_.empty()) return;
    setCurrentTime(std::min(duration(), ms / 1000.0));
    play(false);
}

void RecordingPlayerBar::backClicked() {
    if (streams_.empty()) return;
    setCurrentTime(std::max(0.0, currentTime() - 15));
    refresh();
}

void RecordingPlayerBar::forwardClicked() {
    if (streams_.empty()) return;
    setCurrentTime(std::min(duration(), currentTime() + 15));
    refresh();
}

void RecordingPlayerBar::playClicked() {
    if (isPlaying())
        stop();
    else
        start();
}

void RecordingPlayerBar::speedClicked() {
    const double now = currentTime();
    rateIndex_ = (rateIndex_ + 1) % static_cast<int>(rates.size());
    for (auto& stream : streams_) stream.player->setRate(rates[rateIndex_]);
    speed_->setTitle(rateTitle(rates[rateIndex_]));
    if (!playing_) return;
    // The clock goes on from here at the new pace, and tracks still to come start by it.
    if (std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.wait; })) {
        setCurrentTime(now);
    } else {
        position_ = now;
        clock_.restart();
    }
}

void RecordingPlayerBar::sliderMoved() {
    setCurrentTime(slider_->value() / 1000.0);
    refresh();
}

}  // namespace scribwell
