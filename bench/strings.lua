-- Strings: building, joining and scanning many short strings.
local N = 100000 -- BENCH
local function letters(s)
  local t = {}
  for c in s:gmatch(utf8.charpattern) do t[#t + 1] = c end
  return t
end
local parts = {}
for i = 1, N do parts[i] = table.concat({"k", tostring(i)}) end
local big = table.concat(parts, ",")
local total = #big
total = total + #letters(big)
for i = 1, N do total = total + #letters(parts[i]:sub(2)) end
print(total .. " ")
