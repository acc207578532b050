# Set-up and everyday commands. `make run` builds qo and starts its console;
# `make test` builds and runs every test, normal and sanitizer builds.
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-fast asan bench clean

deps:
	bash tools/install-deps.sh

# qo is compiled with a branch profile: build-train/ builds a qo that counts
# its branches and trains it on the script tests (a failing one stops the
# build), build/ compiles with the counts.
build: deps
	cmake -S . -B build-train -DCMAKE_BUILD_TYPE=Release -DQO_PROFILE=generate \
	  -DQO_TRAINING_JOBS=$(JOBS) $(CMAKE_FLAGS) >/dev/null
	cmake --build build-train -j $(JOBS) --target profile
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQO_PROFILE=use \
	  -DQO_PROFILE_DIR=$(CURDIR)/build-train/profile $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

run: build
	./build/qo -

# The unit suite runs once more in a shuffled order, so that no test relies
# on what an earlier one left behind; it prints its seed, which
# --gtest_random_seed=N takes to replay the order.
test-fast: build
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build && if SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./tests/qo_unit --gtest_shuffle \
	  >unit-shuffled.log 2>&1; then grep -E 'seed|PASSED' unit-shuffled.log; \
	  else cat unit-shuffled.log; exit 1; fi

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQO_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

test: test-fast asan

bench: build
	bash bench/run

clean:
	rm -rf build build-train build-asan
