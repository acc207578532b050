# Loops and integer arithmetic: sum 1..n with for, then with while.
N = 10000000  # BENCH

def wrap(x):
    return (x + 1073741824) % 2147483648 - 1073741824

def sum_for(n):
    s = 0
    for i in range(1, n + 1):
        s += i
    return s

def sum_while(n):
    s = 0
    i = 1
    while i <= n:
        s += i
        i += 1
    return s

print(f"{wrap(sum_for(N))} {wrap(sum_while(N))} ")
