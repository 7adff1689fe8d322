#include "Brookvoice/Foundation/ProgressEmitter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/dispatch/Tasks.h"

using brookvoice::ProgressEmitter;
using brookvoice::ProgressStream;

namespace {

std::vector<double> drain(ProgressStream stream) {
    std::vector<double> values;
    while (auto v = stream.next()) values.push_back(*v);
    return values;
}

}  // namespace

TEST(ProgressEmitter, SessionYieldsClampedValuesAndEnds) {
    ProgressEmitter emitter;
    emitter.report(0.3);  // no session: ignored
    auto stream = emitter.ensureSession();
    EXPECT_TRUE(stream == emitter.ensureSession());
    emitter.report(0.5);
    emitter.report(-1);
    emitter.report(2);
    emitter.finishSession();
    EXPECT_FALSE(emitter.isActive());
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 0.5, 0.0, 1.0, 1.0}));

    auto next = emitter.ensureSession();
    EXPECT_FALSE(next == stream);
    EXPECT_EQ(next.next(), 0.0);
    emitter.finishSession();
    emitter.finishSession();  // nothing running: nothing happens
    emitter.failSession(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(drain(next), (std::vector<double>{1.0}));
}

TEST(ProgressEmitter, FailureEndsTheStreamAfterItsValues) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    std::vector<double> seen;
    std::string error;
    std::thread reader([&] {
        try {
            while (auto v = stream.next()) seen.push_back(*v);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    emitter.report(0.25);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decode failed")));
    reader.join();
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.25}));
    EXPECT_EQ(error, "decode failed");
    EXPECT_FALSE(emitter.isActive());
}

TEST(ProgressEmitter, WaitingReaderCanBeStopped) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    EXPECT_EQ(stream.next(), 0.0);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(stream.next(stop.get_token()), platform::CancelledError);
}
