# Floating point: Mandelbrot iteration counts over a grid.
N = 160  # BENCH

def mandel(size):
    total = 0
    fsize = float(size)
    for py in range(1, size + 1):
        ci = ((py - 1) * 2.0) / fsize - 1.0
        for px in range(1, size + 1):
            cr = ((px - 1) * 3.0) / fsize - 2.0
            zr = zi = 0.0
            k = 0
            while k < 50 and (zr * zr + zi * zi) <= 4.0:
                t = (zr * zr - zi * zi) + cr
                zi = (2.0 * zr) * zi + ci
                zr = t
                k += 1
            total += k
    return total

print(f"{mandel(N)} ")
