-- Allocation and collection: binary trees of two-element arrays, built,
-- walked and dropped, with a collection between rounds.
local N = 16 -- BENCH
local function make(d)
  if d == 0 then return {false, false} end
  return {make(d - 1), make(d - 1)}
end
local function check(t)
  local left = t[1]
  if not left then return 1 end
  return 1 + check(left) + check(t[2])
end
local total = 0
for depth = N - 2, N do
  for _ = 1, 2 do total = total + check(make(depth)) end
  collectgarbage("collect")
end
print(total .. " ")
