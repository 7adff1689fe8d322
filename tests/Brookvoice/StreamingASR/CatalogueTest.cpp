// The eleven streaming variants and the engines their factory builds.
#include <gtest/gtest.h>

#include "Brookvoice/StreamingASR/StreamingEouAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingModelVariant.h"
#include "Brookvoice/StreamingASR/StreamingNemotronAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingUnifiedAsrManager.h"
#include "Brookvoice/StreamingASR/UnifiedAsrManager.h"

namespace {

using namespace brookvoice;
using V = StreamingModelVariant;
using F = StreamingModelVariant::EngineFamily;

TEST(StreamingModelVariantTest, EveryVariantBuildsItsEngine) {
    struct Case {
        V variant;
        // `name` is what the variant calls itself, `engineName` what a new engine reports before
        // models are loaded. They can differ: the 1120ms Nemotron engine says 2240ms.
        std::string raw, name, engineName;
        F family;
        std::int64_t chunk, right;  // unified look-ahead, 0 when none
    };
    // The rows must stand in the order of allCases(), as the loop compares the two lists by index.
    const std::vector<Case> cases{
        {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", "Parakeet EOU 120M (160ms)", F::parakeetEou, 0, 0},
        {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", "Parakeet EOU 120M (630ms)", F::parakeetEou, 0, 0},
        {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", "Parakeet EOU 120M (1280ms)", F::parakeetEou, 0, 0},
        {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", "Nemotron 0.6B (2240ms)", F::nemotron, 0, 0},
        {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", "Nemotron 0.6B (2240ms)", F::nemotron, 0, 0},
        {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", "Nemotron 0.6B (2240ms)", F::nemotron, 0, 0},
        {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified, 13, 13},
        {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified, 7, 7},
        {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified, 2, 2},
        {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified, 7, 1},
        {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified, 0, 0},
    };
    // ASSERT, since the loop uses one index for both lists and would run past the end of a shorter
    // one.
    ASSERT_EQ(V::allCases().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(V::allCases()[i], c.variant);
        EXPECT_EQ(c.variant.rawValue(), c.raw);
        EXPECT_EQ(V::fromRawValue(c.raw), c.variant);
        EXPECT_EQ(c.variant.displayName(), c.name);
        EXPECT_EQ(c.variant.engineFamily(), c.family);
        EXPECT_EQ(c.variant.eouChunkSize().has_value(), c.family == F::parakeetEou);
        EXPECT_EQ(c.variant.nemotronChunkSize().has_value(), c.family == F::nemotron);
        // The offline variant belongs to the unified family but has no streaming configuration, so
        // this goes by the chunk and not by the family.
        EXPECT_EQ(c.variant.unifiedConfig().has_value(), c.chunk > 0);
        if (c.chunk > 0) {
            // At 80 ms per frame, chunk and look-ahead add up to the time in the name: 7 + 1
            // frames are 640 ms, 13 + 13 are 2080 ms.
            EXPECT_EQ(c.variant.unifiedConfig(), UnifiedConfig::withChunk(c.chunk, c.right));
        }

        auto engine = c.variant.createManager();
        // A second engine from the same variant must be a new object, so that two streams never
        // share one engine's state.
        auto second = c.variant.createManager();
        ASSERT_TRUE(engine);
        EXPECT_NE(engine.get(), second.get());
        EXPECT_EQ(engine->displayName(), c.engineName) << c.raw;
        EXPECT_EQ(engine->getPartialTranscript(), "");
        // The factory returns a common interface, so dynamic_cast checks the concrete class: it
        // gives null for a wrong one, and ASSERT then leaves the test before the pointer is used.
        switch (c.family) {
        case F::parakeetEou: {
            auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine.get());
            ASSERT_TRUE(eou);
            EXPECT_EQ(eou->eouDebounceMs(), 1280);
            EXPECT_FALSE(eou->debugFeatures());
            EXPECT_EQ(eou->chunkSize(), *c.variant.eouChunkSize());
            break;
        }
        case F::nemotron: EXPECT_TRUE(dynamic_cast<StreamingNemotronAsrManager*>(engine.get())); break;
        case F::parakeetUnified:
            // One family has two engine classes, and the chunk column tells them apart.
            if (c.chunk > 0) {
                auto* unified = dynamic_cast<StreamingUnifiedAsrManager*>(engine.get());
                ASSERT_TRUE(unified);
                EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
            } else {
                auto* offline = dynamic_cast<UnifiedAsrManager*>(engine.get());
                ASSERT_TRUE(offline);
                // The offline engine brings its own 13 and 13 frames, the same as the 2080ms
                // variant, although its variant reports no configuration.
                EXPECT_EQ(offline->config(), UnifiedConfig::withChunk(13, 13));
            }
            break;
        }
    }
    // The repository comes from the variant: this Nemotron chunk size has one of its own, while
    // the 640ms unified variant uses the one named for its family.
    EXPECT_EQ(V(V::nemotron1120ms).repo(), Repo(Repo::nemotronStreaming1120));
    EXPECT_EQ(V(V::parakeetUnified640ms).repo(), Repo(Repo::parakeetUnified));
}

TEST(StreamingModelVariantTest, RawValuesMatchExactly) {
    EXPECT_FALSE(V::fromRawValue("PARAKEET-EOU-160MS"));
    // A family name is not a variant name: the same string is refused here and accepted by
    // EngineFamilies below. Both lookups respect case.
    EXPECT_FALSE(V::fromRawValue("parakeet-eou"));
    EXPECT_EQ(EngineFamilies::fromRawValue("parakeet-eou"), F::parakeetEou);
    EXPECT_EQ(EngineFamilies::fromRawValue("parakeet-unified"), F::parakeetUnified);
    EXPECT_FALSE(EngineFamilies::fromRawValue("Nemotron"));
}

}  // namespace
