#include "scribwell/core/Capture/EchoCancelModule.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Capture/CaptureLog.h"

namespace scribwell {

namespace {
// The process that made a module, from its source's name ("<prefix><pid>.<n>").
std::optional<int> makerOf(const std::string& sourceName) {
    const std::string prefix = EchoCancelModule::namePrefix;
    if (sourceName.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string rest = sourceName.substr(prefix.size());
    try {
        size_t used = 0;
        long pid = std::stol(rest, &used);
        if (pid <= 0 || used == 0 || used >= rest.size() || rest[used] != '.') return std::nullopt;
        return static_cast<int>(pid);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string propertyOf(const platform::PulseProperties& properties, const char* key) {
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

// The sink a canceller of ours was made with, from its source's name.
std::string sinkNameOf(const std::string& sourceName) {
    const std::string prefix = EchoCancelModule::namePrefix;
    if (sourceName.rfind(prefix, 0) != 0) return {};
    return "scribwell_echo_cancel_sink." + sourceName.substr(prefix.size());
}

// The sink a canceller of ours plays into, from its source's name.
std::string referenceNameOf(const std::string& sourceName) {
    const std::string prefix = EchoCancelModule::namePrefix;
    if (sourceName.rfind(prefix, 0) != 0) return {};
    return EchoCancelModule::referencePrefix + sourceName.substr(prefix.size());
}

// The process that made a canceller's reference sink, from its name.
std::optional<int> makerOfReference(const std::string& sinkName) {
    const std::string prefix = EchoCancelModule::referencePrefix;
    if (sinkName.rfind(prefix, 0) != 0) return std::nullopt;
    return makerOf(EchoCancelModule::namePrefix + sinkName.substr(prefix.size()));
}

// Whether `argument` holds `word` as one whole argument.
bool namesArgument(const std::string& argument, const std::string& word) {
    for (size_t at = argument.find(word); at != std::string::npos; at = argument.find(word, at + 1)) {
        size_t end = at + word.size();
        bool starts = at == 0 || argument[at - 1] == ' ';
        bool ends = end == argument.size() || argument[end] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// The null-sink module loaded with that sink name: what a reference sink of
// ours was made by.
std::optional<uint32_t> nullSinkNaming(const std::vector<platform::PulseModule>& modules, const std::string& sinkName) {
    for (const auto& m : modules)
        if (m.name == "module-null-sink" && namesArgument(m.argument, "sink_name=" + sinkName)) return m.index;
    return std::nullopt;
}

// The echo-cancel module loaded with that source name and that sink name
// (as one of ours is made): what a source of ours was made by.
std::optional<uint32_t> moduleNaming(const std::vector<platform::PulseModule>& modules, const std::string& sourceName,
                                     const std::string& sinkName) {
    for (const auto& m : modules)
        if (m.name == "module-echo-cancel" && namesArgument(m.argument, "source_name=" + sourceName) &&
            namesArgument(m.argument, "sink_name=" + sinkName))
            return m.index;
    return std::nullopt;
}

// Asks `done` again every few milliseconds until it holds or `limit` has
// passed; whether it held.
bool waitUntilHolds(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

constexpr std::chrono::milliseconds restLimit{2000};

// Whether a device name goes into a module's argument text as one value:
// a space, a quote or an equals sign in it would end the value and let the
// rest pass for arguments of its own.
bool safeArgumentValue(const std::string& value) {
    if (value.empty()) return false;
    for (unsigned char c : value)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == ':' || c == '@' || c == '+')) return false;
    return true;
}

}  // namespace

EchoCancelModule::~EchoCancelModule() { unload(); }

bool EchoCancelModule::unloadAtRest(platform::PulseConnection& connection, uint32_t module, const std::string& source, const std::string& sink) {
    auto sourceIndex = [&]() -> std::optional<uint32_t> {
        if (auto sources = connection.sources())
            for (const auto& s : *sources)
                if (s.name == source) return s.index;
        return std::nullopt;
    };
    if (auto index = sourceIndex()) {
        waitUntilHolds([&] {
            auto outputs = connection.sourceOutputs();
            if (!outputs) return true;
            for (const auto& o : *outputs)
                if (o.device == *index) return false;
            return true;
        }, restLimit);
    }
    // A canceller that is only just made may not take it yet (its nodes
    // are still being linked, and start on their own once they are): it is
    // asked again until it rests.
    int asked = 0;
    const bool resting = waitUntilHolds([&] {
        if (asked++ % 10 == 0) {
            connection.suspendSource(source, true);
            if (!sink.empty()) connection.suspendSink(sink, true);
        }
        auto sources = connection.sources();
        if (!sources) return true;
        for (const auto& s : *sources)
            if (s.name == source) return s.suspended;
        return true;
    }, restLimit);
    if (!resting) captureLog("warning: the echo canceller " + source + " did not come to rest; unloading it all the same");
    return connection.unloadModule(module);
}

bool EchoCancelModule::cancelsEcho(const platform::PulseSource& source) {
    if (source.monitorOfSink) return false;
    if (source.driver.find("echo-cancel") != std::string::npos) return true;
    return propertyOf(source.properties, "node.link-group").rfind("echo-cancel-", 0) == 0;
}

std::optional<std::string> EchoCancelModule::masterOf(const platform::PulseSource& source,
                                                      const std::vector<platform::PulseSource>& sources,
                                                      const std::vector<platform::PulseClientStream>& sourceOutputs) {
    auto named = propertyOf(source.properties, "device.master_device");
    if (!named.empty()) return named;
    auto group = propertyOf(source.properties, "node.link-group");
    if (group.empty()) return std::nullopt;
    for (const auto& output : sourceOutputs) {
        if (propertyOf(output.properties, "node.link-group") != group) continue;
        for (const auto& s : sources)
            if (s.index == output.device) return s.name;
        // Not linked yet: where it is bound to go.
        auto target = propertyOf(output.properties, "target.object");
        if (!target.empty()) return target;
    }
    return std::nullopt;
}

bool EchoCancelModule::removeLeftovers(platform::PulseConnection& connection,
                                       const std::vector<platform::PulseSource>& sources) {
    bool removed = false;
    std::optional<std::vector<platform::PulseModule>> modules;
    for (const auto& source : sources) {
        auto maker = makerOf(source.name);
        if (!maker || platform::processIsAlive(*maker)) continue;
        // Only a module that is provably one of ours goes: the server's
        // echo canceller, loaded with this source's name and the sink's name
        // ours are made with (whatever else bears the name is left alone).
        if (!modules) modules = connection.modules();
        if (!modules) return removed;
        const std::string sink = sinkNameOf(source.name);
        auto owner = moduleNaming(*modules, source.name, sink);
        if (!owner || (source.ownerModule && *source.ownerModule != *owner)) continue;
        if (unloadAtRest(connection, *owner, source.name, sink)) {
            captureLog("mic: removed the echo canceller " + source.name + " left by a recording that ended abruptly");
            removed = true;
        }
    }
    // The sinks those cancellers played into (or one whose canceller never
    // came to be), once nothing plays into them any more: a null sink of
    // ours by its name and module, and nothing else.
    auto sinks = connection.sinks();
    if (!sinks) return removed;
    for (const auto& sink : *sinks) {
        auto maker = makerOfReference(sink.name);
        if (!maker || platform::processIsAlive(*maker)) continue;
        if (!modules || removed) modules = connection.modules();
        if (!modules) return removed;
        auto owner = nullSinkNaming(*modules, sink.name);
        if (!owner) continue;
        if (connection.unloadModule(*owner))
            captureLog("mic: removed the echo canceller's sink " + sink.name + " left by a recording that ended abruptly");
    }
    return removed;
}

bool EchoCancelModule::removeLeftovers() {
    auto connection = platform::PulseConnection::shared();
    if (!connection) return false;
    auto sources = connection->sources();
    return sources && removeLeftovers(*connection, *sources);
}

std::optional<std::string> EchoCancelModule::sourceFor(const std::shared_ptr<platform::PulseConnection>& connection,
                                                       const std::string& microphone) {
    if (index_ && master_ == microphone) {
        if (auto sources = connection->sources())
            for (const auto& s : *sources)
                if (s.name == source_) return source_;
    }
    unload();
    if (!safeArgumentValue(microphone)) {
        failure_ = "the device name \"" + microphone + "\" can't be handed to the server's echo canceller";
        return std::nullopt;
    }
    const std::string tag = std::to_string(platform::currentProcessId()) + "." + std::to_string(++made_);
    const std::string source = namePrefix + tag;
    // The canceller plays into a sink of its own, never into the user's
    // output: when it goes, nothing the user hears is rearranged (PipeWire
    // drops a block of an output's sound now and then as a stream feeding
    // it is taken away). Only what is played into the canceller's sink
    // reaches it, and nothing is, so the user's sound is the same either way.
    const std::string reference = referenceNameOf(source);
    auto referenceIndex = connection->loadModule(
        "module-null-sink", "sink_name=" + reference + " sink_properties=\"device.description='Vesk echo reference'\"");
    if (!referenceIndex) {
        failure_ = connection->lastErrorText();
        return std::nullopt;
    }
    const std::string arguments = "source_master=" + microphone + " source_name=" + source + " sink_name=" + sinkNameOf(source) +
                                  " sink_master=" + reference +
                                  " source_properties=\"device.description='Vesk echo cancel'\""
                                  " sink_properties=\"device.description='Vesk echo cancel'\"";
    auto index = connection->loadModule("module-echo-cancel", arguments);
    if (!index) {
        failure_ = connection->lastErrorText();
        connection->unloadModule(*referenceIndex);
        return std::nullopt;
    }
    connection_ = connection;
    index_ = index;
    referenceIndex_ = referenceIndex;
    master_ = microphone;
    source_ = source;
    captureLog("mic: loaded the sound server's echo canceller for " + microphone + " as " + source);
    return source_;
}

void EchoCancelModule::unload() {
    if (!index_) return;
    if (connection_ && unloadAtRest(*connection_, *index_, source_, sinkNameOf(source_)))
        captureLog("mic: unloaded the echo canceller " + source_);
    else
        captureLog("warning: couldn't unload the echo canceller " + source_);
    // Its sink goes after it, once nothing plays into it.
    if (connection_ && referenceIndex_ && !connection_->unloadModule(*referenceIndex_))
        captureLog("warning: couldn't unload the echo canceller's sink " + referenceNameOf(source_));
    index_.reset();
    referenceIndex_.reset();
    connection_.reset();
    master_.clear();
    source_.clear();
}

}  // namespace scribwell
