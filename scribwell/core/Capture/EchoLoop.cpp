#include "scribwell/core/Capture/EchoLoop.h"

#include "scribwell/core/Capture/EchoCancelModule.h"

namespace scribwell {

namespace {
// Devices stacked deeper than this are not followed further (a chain that
// names itself again would otherwise be walked for ever).
constexpr int deepestChain = 16;

const platform::PulseSink* sinkNamed(const std::vector<platform::PulseSink>& sinks, const std::string& name) {
    for (const auto& s : sinks)
        if (s.name == name) return &s;
    return nullptr;
}

// The sink a filter sink plays into: the master device it names, or else
// the sink its own playback stream (the sink input of the same link group)
// is on.
const platform::PulseSink* masterOf(const platform::PulseSink& sink, const std::vector<platform::PulseSink>& sinks,
                                    const std::vector<platform::PulseClientStream>& sinkInputs) {
    auto named = sink.properties.find("device.master_device");
    if (named != sink.properties.end()) return sinkNamed(sinks, named->second);
    auto group = sink.properties.find("node.link-group");
    if (group == sink.properties.end()) return nullptr;
    for (const auto& input : sinkInputs) {
        auto inputGroup = input.properties.find("node.link-group");
        if (inputGroup == input.properties.end() || inputGroup->second != group->second || input.device == sink.index) continue;
        for (const auto& s : sinks)
            if (s.index == input.device) return &s;
    }
    return nullptr;
}

// The sink a filter sink finally plays through: its master's, and so on.
const platform::PulseSink* deviceOf(const platform::PulseSink* sink, const std::vector<platform::PulseSink>& sinks,
                                    const std::vector<platform::PulseClientStream>& sinkInputs) {
    for (int step = 0; sink && step < deepestChain; ++step) {
        const platform::PulseSink* next = masterOf(*sink, sinks, sinkInputs);
        if (!next || next == sink) return sink;
        sink = next;
    }
    return sink;
}
}  // namespace

std::optional<std::string> EchoLoop::outputHeardBy(const platform::PulseSource& microphone, const std::string& output,
                                                   const std::vector<platform::PulseSource>& sources,
                                                   const std::vector<platform::PulseSink>& sinks,
                                                   const std::vector<platform::PulseClientStream>& sourceOutputs,
                                                   const std::vector<platform::PulseClientStream>& sinkInputs) {
    const platform::PulseSink* outputDevice = deviceOf(sinkNamed(sinks, output), sinks, sinkInputs);
    if (!outputDevice) return std::nullopt;
    const platform::PulseSource* source = &microphone;
    for (int step = 0; source && step < deepestChain; ++step) {
        if (source->monitorOfSink) {
            for (const auto& sink : sinks)
                if (sink.index == *source->monitorOfSink && deviceOf(&sink, sinks, sinkInputs) == outputDevice) return sink.name;
            return std::nullopt;
        }
        auto master = EchoCancelModule::masterOf(*source, sources, sourceOutputs);
        if (!master) return std::nullopt;
        const platform::PulseSource* next = nullptr;
        for (const auto& s : sources)
            if (s.name == *master) next = &s;
        source = next == source ? nullptr : next;
    }
    return std::nullopt;
}

}  // namespace scribwell
