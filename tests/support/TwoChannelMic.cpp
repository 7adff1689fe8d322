/*
 * Gives the sound server a stereo microphone whose two channels carry the same sine tone at
 * different strengths. The tone is written to a raw file, a player feeds it to a null sink, and a
 * source remapped from that sink's monitor becomes the default input. The player's client name
 * ties the parts together: `playing` looks for it among the server's streams. The destructor takes
 * everything down in the opposite order.
 */
#include "tests/support/TwoChannelMic.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

namespace testsupport {

TwoChannelMic::TwoChannelMic(PulseServer& server, const std::string& name, const std::filesystem::path& folder, double frequency,
                             float firstGain, float secondGain, double seconds)
    : server_(server), name_(name) {
    const auto tone = folder / (name + "-tone.raw");
    {
        std::ofstream out(tone, std::ios::binary | std::ios::trunc);
        const auto frames = static_cast<long>(seconds * 48000);
        std::vector<float> block;
        block.reserve(2 * 48000);
        for (long i = 0; i < frames; ++i) {
            const auto v = static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 48000));
            block.push_back(firstGain * v);
            block.push_back(secondGain * v);
            // A full block is one second, 96000 floats for 48000 frames; the second test writes
            // the shorter rest. For 1.5 seconds the writes come at i = 47999 and i = 71999.
            if (block.size() == 2 * 48000 || i + 1 == frames) {
                out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float)));
                block.clear();
            }
        }
    }
    const std::string room = name + "_room";
    const std::string map = "channel_map=front-left,front-right";
    modules_.push_back(server.loadModule("module-null-sink", "sink_name=" + room + " rate=48000 channels=2 " + map));
    // Without remixing each channel passes straight through, so the two gains stay apart.
    modules_.push_back(server.loadModule("module-remap-source", "master=" + room + ".monitor source_name=" + name + " channels=2 " + map +
                                                                    " master_channel_map=front-left,front-right remix=no"));
    server.pactl({"set-default-source", name});
    player_ = server.spawn({"pacat", "--playback", "--device=" + room, "--client-name=" + name + "-voice", "--latency-msec=20", "--raw",
                            "--format=float32le", "--rate=48000", "--channels=2", "--channel-map=front-left,front-right", tone.string()});
}

bool TwoChannelMic::playing() const {
    std::istringstream lines(server_.pactl({"list", "sink-inputs"}));
    // The closing quote belongs to the match, so the stream of another microphone whose name
    // merely begins or ends alike isn't taken for this one.
    for (std::string line; std::getline(lines, line);)
        if (line.find("application.name = \"" + name_ + "-voice\"") != std::string::npos) return true;
    return false;
}

TwoChannelMic::~TwoChannelMic() {
    PulseServer::stopChild(player_);
    try {
        server_.pactl({"set-default-source", "mic"});
        // Backwards, because the source was loaded on top of the sink's monitor.
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) server_.pactl({"unload-module", std::to_string(*it)});
    } catch (const std::exception&) {
        // A server that is gone has nothing left to undo.
    }
}

}  // namespace testsupport
