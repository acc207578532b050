# Strings: building, joining and scanning many short strings.
N = 100000  # BENCH

def main():
    parts = ["".join(["k", str(i)]) for i in range(1, N + 1)]
    big = ",".join(parts)
    total = len(big.encode())
    total += len(list(big))
    for s in parts:
        total += len(list(s[1:]))
    print(f"{total} ")

main()
