-- Repeated joins: a string grown one letter at a time, each step a new
-- string that copies the old one.
local N = 60000 -- BENCH
local s = ""
for i = 1, N do s = s .. "x" end
print(#s .. " ")
