#pragma once
// The echo path the stand-in library removes and the tests apply.
namespace testfixtures {
constexpr int kEchoDelay = 160;  // 10 ms at 16 kHz
constexpr float kEchoGain = 0.5f;
}  // namespace testfixtures
