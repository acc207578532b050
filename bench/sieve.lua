-- Array access: primes below n in an array of booleans.
local N = 2000000 -- BENCH
local function sieve(n)
  local flags = {}
  for k = 1, n do flags[k] = true end
  local found, i = 0, 2
  while i < n do
    if flags[i] then
      found = found + 1
      local j = i + i
      while j < n do
        flags[j] = false
        j = j + i
      end
    end
    i = i + 1
  end
  return found
end
print(sieve(N) .. " ")
