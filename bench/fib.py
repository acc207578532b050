# Recursive calls: fib 27, three times.
N = 27  # BENCH

def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)

total = 0
for _ in range(3):
    total += fib(N)
print(f"{total} ")
