-- Floating point: Mandelbrot iteration counts over a grid.
local N = 160 -- BENCH
local function mandel(size)
  local total = 0
  local fsize = size + 0.0
  for py = 1, size do
    local ci = ((py - 1) * 2.0) / fsize - 1.0
    for px = 1, size do
      local cr = ((px - 1) * 3.0) / fsize - 2.0
      local zr, zi, k = 0.0, 0.0, 0
      while k < 50 and (zr * zr + zi * zi) <= 4.0 do
        local t = (zr * zr - zi * zi) + cr
        zi = (2.0 * zr) * zi + ci
        zr = t
        k = k + 1
      end
      total = total + k
    end
  end
  return total
end
print(mandel(N) .. " ")
