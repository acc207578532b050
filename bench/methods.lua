-- Method dispatch: two classes with fields and two methods each,
-- called alternately at the same call sites.
local N = 2000000 -- BENCH
local Counter = {}
Counter.__index = Counter
function Counter.new(value, step) return setmetatable({value = value, step = step}, Counter) end
function Counter:bump() self.value = self.value + self.step end
function Counter:current() return self.value end
local Doubler = {}
Doubler.__index = Doubler
function Doubler.new(value, step) return setmetatable({value = value, step = step}, Doubler) end
function Doubler:bump() self.value = self.value + self.step * 2 end
function Doubler:current() return self.value end

local objects = {Counter.new(0, 1), Doubler.new(0, 1)}
local total = 0
for i = 1, N do
  local o = objects[(i % 2) + 1]
  o:bump()
  total = (total + o:current()) % 1000000
end
print(total .. " ")
