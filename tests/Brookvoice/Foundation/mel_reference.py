#!/usr/bin/python3
"""Log-mel reference built on torchaudio, for comparison with our front end.

Usage: mel_reference.py IN.f32 OUT.f32 SR NMELS NFFT HOP WIN PREEMPH FLOOR MODE PERIODIC

Reads little-endian float32 samples, writes float32 frame-major [frames][nMels]
values (centre padding with zeros, pre-emphasis with a previous sample of 0),
and prints the frame count and the seconds spent computing.
"""
import sys
import time

import numpy as np
import torch
import torchaudio

torch.set_num_threads(1)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    sr, n_mels, n_fft, hop, win = (int(v) for v in sys.argv[3:8])
    preemph, floor = float(sys.argv[8]), float(sys.argv[9])
    mode, periodic = sys.argv[10], sys.argv[11] == "1"
    audio = torch.from_numpy(np.fromfile(src, dtype="<f4"))
    fb = torchaudio.functional.melscale_fbanks(
        n_freqs=n_fft // 2 + 1, f_min=0.0, f_max=sr / 2.0, n_mels=n_mels,
        sample_rate=sr, norm="slaney", mel_scale="slaney")
    window = torch.hann_window(win, periodic=periodic)

    start = time.perf_counter()
    if preemph != 0.0:
        audio = torch.cat([audio[:1], audio[1:] - preemph * audio[:-1]])
    spec = torch.stft(audio, n_fft, hop_length=hop, win_length=win, window=window,
                      center=True, pad_mode="constant", return_complex=True)
    power = spec.real ** 2 + spec.imag ** 2
    mel = torch.matmul(power.T, fb)
    if mode == "additive":
        out = torch.log(mel + floor)
    else:
        out = torch.log(torch.clamp(mel, min=floor))
    elapsed = time.perf_counter() - start

    out.contiguous().numpy().astype("<f4").tofile(dst)
    print(out.shape[0], elapsed)


if __name__ == "__main__":
    main()
