#!/usr/bin/python3
"""The StyleTTS2 reference mel built on torchaudio, for comparison.

Usage: styletts2_mel_reference.py IN.f32 OUT.f32

Reads little-endian float32 samples at 24 kHz, writes float32 band-major
[80][frames] values: reflect-padded centred frames of 2048 with a periodic
Hann window of 1200, the power spectrum, an HTK filterbank laid out for
16 kHz (0 to 8000 Hz, no normalisation), (ln(1e-5 + e) + 4) / 4. Prints the
frame count and the seconds spent computing.
"""
import sys
import time

import numpy as np
import torch
import torchaudio

torch.set_num_threads(1)


def main():
    audio = torch.from_numpy(np.fromfile(sys.argv[1], dtype="<f4"))
    transform = torchaudio.transforms.MelSpectrogram(
        sample_rate=16000, n_fft=2048, win_length=1200, hop_length=300, f_min=0.0, f_max=8000.0,
        n_mels=80, power=2.0, center=True, pad_mode="reflect", norm=None, mel_scale="htk")
    start = time.perf_counter()
    mel = transform(audio)
    out = (torch.log(1e-5 + mel) - (-4.0)) / 4.0
    elapsed = time.perf_counter() - start
    out.contiguous().numpy().astype("<f4").tofile(sys.argv[2])
    print(out.shape[1], elapsed)


if __name__ == "__main__":
    main()
