# Repeated joins: a string grown one letter at a time, each step a new
# string that copies the old one (join, since += may grow a string in place).
N = 60000  # BENCH
s = ""
for i in range(N):
    s = "".join((s, "x"))
print(f"{len(s)} ")
