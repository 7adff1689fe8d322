#pragma once
// The player of the meeting detail: back and forward 15 seconds, play and
// pause, the position with its clock texts, and the playback speed. It plays
// one session's audio at a time and never starts while a recording runs (the
// sound would end up in the new recording). A session whose tracks were not
// archived yet plays its microphone and system tracks together, each at its
// place on the session's time line, straight from the session folder. Also
// the one clock text of durations and time stamps of the recordings window.
#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTimer;

namespace scribwell {

class TrackPlayer;
class VeskButton;
class VeskSlider;

class RecordingPlayerBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<float, 4> rates{1.0f, 1.25f, 1.5f, 2.0f};

    explicit RecordingPlayerBar(QWidget* parent = nullptr);
    ~RecordingPlayerBar() override;

    // Asked before every start and at every refresh.
    std::function<bool()> isRecording = [] { return false; };
    // The loaded file turned out not to play after all: the bar is empty again.
    std::function<void()> onLost;
    // The length the bar shows changed (a session loaded, a player that now
    // knows its file's length, or an empty bar).
    std::function<void()> onLength;
    // A load was answered: the file is open and ready to play
    // (`hasPlayer`), or it turned out to hold nothing that plays (and
    // `problem` may say why).
    std::function<void()> onLoaded;

    // The file to play for a session folder: the plain file named by
    // "files"/"source" in "meta.json", else "audio.m4a", else "mixed.m4a";
    // each only when it is a regular file inside the folder. Never the raw
    // tracks.
    static std::optional<std::filesystem::path> audioFile(const std::filesystem::path& folder);

    // One file on the session's time line.
    struct Track {
        std::filesystem::path file;
        double offset = 0;  // seconds from the session's start
        bool operator==(const Track&) const = default;
    };
    // The raw tracks of a session folder without `audioFile`: the microphone
    // and system files "meta.json" names, placed by their offsets as the
    // archive places them; each only when it is a regular file inside the
    // folder.
    static std::vector<Track> sessionTracks(const std::filesystem::path& folder);
    // "05:07" under an hour, "1:02:05" from an hour on; negative counts as 0.
    static std::string clock(double seconds);

    // Makes `file` the loaded one (none empties the bar); loading the file
    // already loaded does nothing, so playback goes on. The file is looked
    // at and opened on a thread of its own: the bar takes it, and tells
    // `onLoaded`, once that thread answers (what was playing stops then).
    void load(const std::optional<std::filesystem::path>& file);
    // Loads what a session folder has to play: its `audioFile`, else its
    // `sessionTracks` together (then `loaded` is the folder). Nothing is
    // written anywhere for it. Found, too, on a thread of its own.
    void loadSession(const std::optional<std::filesystem::path>& folder);
    // A load is under way: its answer has not come yet.
    bool isLoading() const { return loading_; }
    void stop();
    void refresh();
    // Plays from where the bar stands; from the end it starts over.
    void start();
    // Moves to `ms` (at most the duration, so a moment past the end is the
    // end) and plays from there. While a load is under way, that is done
    // once it is answered.
    void seek(int64_t ms);

    bool hasPlayer() const { return !streams_.empty(); }
    // How many files play together: 1 for an audio file, 2 for two tracks.
    int streamCount() const { return static_cast<int>(streams_.size()); }
    const std::optional<std::filesystem::path>& loaded() const { return loaded_; }
    bool isPlaying() const;
    double currentTime() const;  // seconds
    double duration() const;     // seconds
    int rateIndex() const { return rateIndex_; }
    bool timerRunning() const { return timer_ != nullptr; }
    // Why something does not play, as the line under the controls says it:
    // the tracks of the loaded meeting that were refused, and why the last
    // press could not play. Empty when all is well.
    QString problem() const;
    double sliderMaximum() const;  // seconds

    VeskButton* backButton() const { return back_; }
    VeskButton* playButton() const { return play_; }
    VeskButton* forwardButton() const { return forward_; }
    VeskButton* speedButton() const { return speed_; }
    VeskSlider* slider() const { return slider_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLabel* totalLabel() const { return total_; }
    QLabel* problemLabel() const { return problem_; }

    // The control actions, as the buttons and the slider call them.
    void backClicked();
    void forwardClicked();
    void playClicked();
    void speedClicked();
    void sliderMoved();

private:
    // One file playing at its place on the time line.
    struct Stream {
        std::unique_ptr<TrackPlayer> player;
        std::string name;  // the file's, as the user is told of it
        double offset = 0;
        double probed = 0;  // its length as the file says
        QTimer* wait = nullptr;  // starts it when the time line reaches it
        double length() const;
    };

    // What a load comes to, made on the loading thread.
    struct Opened {
        std::vector<Stream> streams;
        std::filesystem::path loaded;
        bool same = false;  // what is loaded already: nothing changes
        std::vector<std::string> refused;  // why each refused track is not played
    };
    // What a load looks for: the files to open, what counts as loaded, and
    // why each file the meeting would play but that was passed over (a
    // pipe, a device, a link out of its folder) is not played.
    struct Found {
        std::vector<Track> tracks;
        std::filesystem::path loaded;
        std::vector<std::string> refused;
    };
    // Finds and opens on a thread of its own what `find` names; the answer
    // is taken by `take` unless another load was asked for meanwhile.
    using Finder = std::function<Found()>;
    void request(Finder find);
    static Opened open(const std::vector<Track>& tracks, const std::filesystem::path& loaded, uint64_t opened,
                       RecordingPlayerBar* bar);
    void take(Opened opened, uint64_t request);
    void play(bool overFromTheEnd);
    // A press could not play: the bar rests where it is and says why.
    void cannotPlay(const std::string& why);
    void showProblem();
    void tick();
    void setCurrentTime(double seconds);
    // Puts every stream where the time line is, playing or paused.
    void place();
    void cancelWaits();
    bool anyStreamPlaying() const;
    void finishIfDone();
    void dropPlayer();
    // A file that can no longer be read: the bar is empty again.
    void lose();

    VeskButton* back_;
    VeskButton* play_;
    VeskButton* forward_;
    VeskButton* speed_;
    VeskSlider* slider_;
    QLabel* elapsed_;
    QLabel* total_;
    QLabel* problem_;
    std::vector<Stream> streams_;
    std::optional<std::filesystem::path> loaded_;
    // The time line: where it stands while paused; while playing, where it
    // stood when `clock_` started.
    double position_ = 0;
    bool playing_ = false;
    QElapsedTimer clock_;
    QTimer* timer_ = nullptr;
    int rateIndex_ = 0;
    // The length last shown, so that a change of it is told once.
    double shownLength_ = 0;
    bool refreshing_ = false;
    // Counts the files loaded, so that word from a player let go is not
    // taken for the one playing now.
    uint64_t opened_ = 0;
    // Counts the loads asked for; the answer to the last one is taken.
    uint64_t requested_ = 0;
    bool loading_ = false;
    std::optional<std::filesystem::path> asked_;  // the file last given to `load`
    std::optional<int64_t> pendingSeek_;          // a seek asked while loading
    std::string refused_;      // the loaded meeting's tracks that are not played, and why
    std::string playFailure_;  // why the last press did not play
};

}  // namespace scribwell
