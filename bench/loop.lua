-- Loops and integer arithmetic: sum 1..n with for, then with while.
local N = 10000000 -- BENCH
local function wrap(x) return (x + 1073741824) % 2147483648 - 1073741824 end
local function sumFor(n)
  local sum = 0
  for i = 1, n do sum = sum + i end
  return sum
end
local function sumWhile(n)
  local sum, i = 0, 1
  while i <= n do
    sum = sum + i
    i = i + 1
  end
  return sum
end
print(wrap(sumFor(N)) .. " " .. wrap(sumWhile(N)) .. " ")
