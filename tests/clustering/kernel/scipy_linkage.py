"""Reference centroid linkage: reads 'n d' then n*d numbers on stdin, prints
one merge per line as 'a b distance size'."""
import sys

import numpy as np
from scipy.cluster.hierarchy import linkage

data = sys.stdin.read().split()
n, d = int(data[0]), int(data[1])
points = np.array([float(v) for v in data[2:2 + n * d]]).reshape(n, d)
for a, b, dist, size in linkage(points, method="centroid"):
    print(f"{int(a)} {int(b)} {dist!r} {int(size)}")
