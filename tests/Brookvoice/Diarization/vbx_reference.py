#!/usr/bin/python3
"""Independent reference for the diarizer's clustering numerics.

Reads one JSON request on standard input and writes one JSON answer:
  {"kind": "vbx", "X": [[...]], "phi": [...], "labels": [...], "maxIters": n,
   "epsilon": e, "Fa": a, "Fb": b, "smoothing": s}
      -> {"gamma": [[...]], "pi": [...], "elbos": [...]}
  {"kind": "ahc", "X": [[...]], "threshold": t}
      -> {"labels": [...]}   (scipy centroid linkage, cut at sqrt(2 - 2t))
"""
import json
import sys

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage
from scipy.special import logsumexp, softmax


def vbx(X, phi, labels, max_iters, epsilon, Fa, Fb, smoothing):
    T, D = X.shape
    S = max(len(set(labels)), 1)
    gamma = np.zeros((T, S))
    for t, label in enumerate(labels):
        gamma[t, 0 if label < 0 else min(label, S - 1)] = 1.0
    if smoothing >= 0:
        gamma = softmax(gamma * smoothing, axis=1)
    gamma = gamma / gamma.sum(axis=1, keepdims=True)
    pi = np.full(S, 1.0 / S)
    Phi = np.maximum(phi, 1e-12)
    rho = X * np.sqrt(Phi)
    G = -0.5 * (np.sum(X ** 2, axis=1) + D * np.log(2 * np.pi))
    elbos = []
    for i in range(max_iters):
        invL = 1.0 / (1 + Fa / Fb * gamma.sum(axis=0)[:, None] * Phi)
        alpha = Fa / Fb * invL * (gamma.T @ rho)
        log_p = Fa * (rho @ alpha.T - 0.5 * ((invL + alpha ** 2) @ Phi) + G[:, None])
        lpi = np.log(np.maximum(pi, 1e-8))
        joint = log_p + lpi
        norm = logsumexp(joint, axis=1)
        gamma = np.exp(joint - norm[:, None])
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = norm.sum() + Fb * 0.5 * np.sum(np.log(invL) - invL - alpha ** 2 + 1)
        elbos.append(float(elbo))
        if i > 0 and abs(elbos[-1] - elbos[-2]) < epsilon:
            break
    return gamma, pi, elbos


def main():
    request = json.load(sys.stdin)
    X = np.array(request["X"], dtype=float)
    if request["kind"] == "vbx":
        gamma, pi, elbos = vbx(X, np.array(request["phi"], dtype=float), request["labels"], request["maxIters"],
                               request["epsilon"], request["Fa"], request["Fb"], request["smoothing"])
        json.dump({"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}, sys.stdout)
    else:
        unit = X / np.linalg.norm(X, axis=1, keepdims=True)
        Z = linkage(unit, method="centroid")
        cut = np.sqrt(2 - 2 * request["threshold"])
        json.dump({"labels": fcluster(Z, cut, criterion="distance").tolist()}, sys.stdout)


main()
