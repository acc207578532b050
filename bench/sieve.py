# Array access: primes below n in a list of booleans.
N = 2000000  # BENCH

def sieve(n):
    flags = [True] * (n + 1)
    found = 0
    i = 2
    while i < n:
        if flags[i]:
            found += 1
            j = i + i
            while j < n:
                flags[j] = False
                j += i
        i += 1
    return found

print(f"{sieve(N)} ")
