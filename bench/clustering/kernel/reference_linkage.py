"""Times the reference centroid linkage on the same kind of data as the
benchmark: N unit-length random rows of D dimensions (seeded). Prints
'seconds peak_bytes' for the linkage call alone."""
import sys
import time
import tracemalloc

import numpy as np
from scipy.cluster.hierarchy import linkage

n, d = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(7)
points = rng.standard_normal((n, d))
points /= np.linalg.norm(points, axis=1, keepdims=True)
tracemalloc.start()
start = time.perf_counter()
linkage(points, method="centroid")
elapsed = time.perf_counter() - start
_, peak = tracemalloc.get_traced_memory()
print(f"{elapsed} {peak}")
