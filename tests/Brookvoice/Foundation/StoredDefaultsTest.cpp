#include "Brookvoice/Foundation/StoredDefaults.h"

#include <gtest/gtest.h>

#include "platform/env/Environment.h"
#include "platform/fs/JsonText.h"
#include "tests/support/TempDir.h"

using brookvoice::StoredDefaults;

TEST(StoredDefaults, BuiltInValuesAndTheirFile) {
    testsupport::TempDir dir;
    platform::Environment::Scope env(platform::Environment::Map{{"HOME", dir.path().string()}});
    const auto path = StoredDefaults::defaultPath();
    EXPECT_EQ(path, dir.path() / ".local/share/Brookvoice/defaults.json");

    auto d = StoredDefaults::load();  // no file yet
    EXPECT_EQ(d.diarizer.numClusters, -1);
    EXPECT_EQ(d.ctcKeywordSpotterChunkOverlapSamples, 32000);
    auto mel = d.makeMelSpectrogram();
    EXPECT_EQ(mel->nMels(), 128);
    EXPECT_EQ(mel->winLength(), 400);
    EXPECT_FALSE(mel->windowPeriodic());
    EXPECT_EQ(mel->logFloor(), 5.9604645e-08f);

    d.diarizer.chunkDuration = 5.0f;
    d.mel.logFloorMode = brookvoice::AudioMelSpectrogram::LogFloorMode::clamped;
    d.save();
    auto back = StoredDefaults::load();
    EXPECT_EQ(back.diarizer.chunkDuration, 5.0f);
    EXPECT_EQ(back.mel.logFloorMode, brookvoice::AudioMelSpectrogram::LogFloorMode::clamped);
    EXPECT_EQ(back.toJson(), d.toJson());
}

TEST(StoredDefaults, DamagedFilesFallBackToBuiltIns) {
    testsupport::TempDir dir;
    const auto corrupt = dir.write("a.json", "{ not json");
    EXPECT_EQ(StoredDefaults::load(corrupt).toJson(), StoredDefaults{}.toJson());
    const auto partial = dir.write("b.json", R"({"diarizer": {"numClusters": "three", "minSilenceGap": 0.75},
                                                 "mel": {"logFloorMode": "cubic", "nMels": 80}})");
    auto d = StoredDefaults::load(partial);
    EXPECT_EQ(d.diarizer.numClusters, -1);
    EXPECT_EQ(d.diarizer.minSilenceGap, 0.75f);
    EXPECT_EQ(d.mel.nMels, 80);
    EXPECT_EQ(d.mel.logFloorMode, brookvoice::AudioMelSpectrogram::LogFloorMode::additive);
}
