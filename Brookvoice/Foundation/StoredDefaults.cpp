/*
 * Builds a mel spectrogram front end from the stored mel values.
 */
#include "Brookvoice/Foundation/StoredDefaults.h"

namespace brookvoice {

std::unique_ptr<AudioMelSpectrogram> StoredDefaults::makeMelSpectrogram() const {
    // The arguments are positional and differ from the struct's order: windowPeriodic goes last.
    return std::make_unique<AudioMelSpectrogram>(mel.sampleRate, mel.nMels, mel.nFFT, mel.hopLength, mel.winLength,
                                                 mel.preemph, mel.padTo, mel.logFloor, mel.logFloorMode,
                                                 mel.windowPeriodic);
}

}  // namespace brookvoice
