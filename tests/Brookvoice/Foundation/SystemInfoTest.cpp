#include "Brookvoice/Foundation/SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

using brookvoice::AppLogger;
using brookvoice::SystemInfo;

TEST(SystemInfo, SummaryAndChipFallbacks) {
    SystemInfo::HostFacts facts;
    facts.osVersion = "6.1.0";
    facts.cpuBrand = "Example CPU 9000";
    facts.hardwareModel = "Board X";
    facts.activeProcessors = 6;
    facts.processors = 8;
    facts.physicalMemoryBytes = 16ull << 30;
    EXPECT_EQ(SystemInfo::summary(facts), std::string("Linux 6.1.0, arch=") + SystemInfo::architecture() +
                                              ", chip=Example CPU 9000, cores=6/8, mem=16 GB, rosetta=false");
    EXPECT_EQ(SystemInfo::chipName(std::nullopt, "Board X"), "Board X");
    EXPECT_EQ(SystemInfo::chipName(std::nullopt, std::nullopt), "UnknownChip");
    EXPECT_EQ(SystemInfo::formatMemory(3ull << 29), "1.5 GB");
    EXPECT_EQ(SystemInfo::formatMemory(512), "512 bytes");

    const auto live = SystemInfo::summary();
    EXPECT_TRUE(std::regex_match(live, std::regex(R"(Linux .+, arch=\w+, chip=.+, cores=\d+/\d+, mem=.+, rosetta=false)")))
        << live;
    const auto current = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 0u);
    EXPECT_GE(*peak, *current / 2);
}

TEST(SystemInfo, LogsTheHostOnceAcrossThreads) {
    int lines = 0;
    AppLogger::setSystemLogObserver([&](auto, auto, auto, std::string_view message) {
        if (message.rfind("Host environment: ", 0) == 0) ++lines;
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { SystemInfo::logOnce(AppLogger("ASR")); });
    for (auto& t : threads) t.join();
    SystemInfo::logOnce(AppLogger("TDT"));
    AppLogger::setSystemLogObserver({});
    EXPECT_EQ(lines, 1);
}
