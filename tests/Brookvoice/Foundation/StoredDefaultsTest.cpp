#include "Brookvoice/Foundation/StoredDefaults.h"

#include <gtest/gtest.h>

using brookvoice::StoredDefaults;

TEST(StoredDefaults, StartValues) {
    StoredDefaults d;
    EXPECT_EQ(d.diarizer.numClusters, -1);
    EXPECT_EQ(d.ctcKeywordSpotterChunkOverlapSamples, 32000);
    auto mel = d.makeMelSpectrogram();
    EXPECT_EQ(mel->nMels(), 128);
    EXPECT_EQ(mel->winLength(), 400);
    EXPECT_FALSE(mel->windowPeriodic());
    EXPECT_EQ(mel->logFloor(), 5.9604645e-08f);
}
