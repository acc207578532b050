# Method dispatch: two classes with fields and two methods each,
# called alternately at the same call sites.
N = 2000000  # BENCH

class Counter:
    def __init__(self, value, step):
        self.value = value
        self.step = step
    def bump(self):
        self.value = self.value + self.step
    def current(self):
        return self.value

class Doubler:
    def __init__(self, value, step):
        self.value = value
        self.step = step
    def bump(self):
        self.value = self.value + self.step * 2
    def current(self):
        return self.value

def main():
    objects = [Counter(0, 1), Doubler(0, 1)]
    total = 0
    for i in range(1, N + 1):
        o = objects[i % 2]
        o.bump()
        total = (total + o.current()) % 1000000
    print(f"{total} ")

main()
