# Allocation and collection: binary trees of two-element lists, built,
# walked and dropped, with a collection between rounds.
import gc
N = 16  # BENCH

def make(d):
    if d == 0:
        return [None, None]
    return [make(d - 1), make(d - 1)]

def check(t):
    left = t[0]
    if left is None:
        return 1
    return 1 + check(left) + check(t[1])

total = 0
for depth in range(N - 2, N + 1):
    for _ in range(2):
        total += check(make(depth))
    gc.collect()
print(f"{total} ")
