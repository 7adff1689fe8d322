#!/usr/bin/python3
"""Reference of the Cohere front end built on torch and torchaudio.

Usage: cohere_mel_reference.py IN.f32 OUT.f32 SR WIN HOP NMELS FMIN FMAX PREEMPH MAGPOWER GUARD EPS DTYPE

Reads little-endian float32 samples and writes the band-major [nMels][frames]
float32 result: pre-emphasis, zero centre padding, a symmetric Hann window
centred in the power-of-two FFT frame, |STFT| ** MAGPOWER, torchaudio's
Slaney mel filter bank, log(GUARD + x), then per-band normalisation over the
n // HOP valid frames (sample deviation) and zeros after them. DTYPE is
float64 (the accuracy reference) or float32 (the speed reference). Prints the
frame count, the valid frame count and the seconds of one computation after
a warm-up run.
"""
import sys
import time

import numpy as np
import torch
import torchaudio

torch.set_num_threads(1)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    sr, win, hop, n_mels = (int(v) for v in sys.argv[3:7])
    f_min, f_max, preemph, mag_power, guard, eps = (float(v) for v in sys.argv[7:13])
    dtype = torch.float64 if sys.argv[13] == "float64" else torch.float32
    audio = torch.from_numpy(np.fromfile(src, dtype="<f4")).to(dtype)
    n = audio.shape[0]
    n_fft = 1
    while n_fft < win:
        n_fft *= 2
    # The filter bank is built in the computation's precision (torchaudio
    # builds it in the default type).
    torch.set_default_dtype(dtype)
    fb = torchaudio.functional.melscale_fbanks(
        n_freqs=n_fft // 2 + 1, f_min=f_min, f_max=f_max, n_mels=n_mels,
        sample_rate=sr, norm="slaney", mel_scale="slaney")
    torch.set_default_dtype(torch.float32)
    window = torch.hann_window(win, periodic=False, dtype=dtype)

    def compute(audio):
        if preemph != 0.0 and n >= 2:
            audio = torch.cat([audio[:1], audio[1:] - preemph * audio[:-1]])
        spec = torch.stft(audio, n_fft, hop_length=hop, win_length=win, window=window,
                          center=True, pad_mode="constant", return_complex=True)
        magnitude = spec.abs() ** mag_power
        mel = torch.log(guard + torch.matmul(fb.T, magnitude))
        valid = n // hop
        if valid >= 2:
            part = mel[:, :valid]
            mean = part.mean(dim=1, keepdim=True)
            std = part.std(dim=1, keepdim=True)
            std = torch.where(torch.isfinite(std), std, torch.zeros_like(std))
            mel[:, :valid] = (part - mean) / (std + eps)
        mel[:, valid:] = 0
        return mel, valid

    compute(audio)  # warm-up: the timed run below is a steady-state one
    start = time.perf_counter()
    mel, valid = compute(audio)
    elapsed = time.perf_counter() - start

    mel.contiguous().numpy().astype("<f4").tofile(dst)
    print(mel.shape[1], valid, elapsed)


if __name__ == "__main__":
    main()
