# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
SAMPLE := build/sample-game

.PHONY: demo demo-readme test suites-alone tsan unity-off deps build build-test bench bench-deps fuzz clean

deps:
	@bash scripts/setup-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS)

demo: build
	@bash scripts/demo build

# The README's demo block, written anew from the demo's output.
demo-readme: build
	@bash scripts/demo build > build/demo.txt
	@python3 scripts/demo-readme build/demo.txt README.md

# The sanitizer build uses clang: it compiles the test programs in half the time GCC takes, which
# is most of `make test` on a small machine. The Release build stays with the system compiler, and
# the determinism test compares the two.
TEST_CC ?= clang
TEST_CXX ?= clang++

build-test: deps
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX) >/dev/null
	@cmake --build build-test -j $(JOBS)

# The lavapipe driver file is looked up when the recipe runs, after `deps` installed it.
test: build-test
	@lvp=$$(bash scripts/vulkan-driver) && cd build-test && echo "ctest on the Vulkan driver $$lvp" && \
	  SDL_AUDIODRIVER=dummy VK_DRIVER_FILES=$$lvp VK_ICD_FILENAMES=$$lvp \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(JOBS)

# Every suite of every test program of build-test again, each in a process of its own
# (scripts/run-suites-alone, under Xvfb with the settings of `make test`): a suite that passes
# only after another suite of its program ran fails here.
suites-alone: build-test
	@python3 scripts/run-suites-alone -j $(JOBS) build-test

# ThreadSanitizer over the tests of code that runs on worker threads (tests/tsan/CMakeLists.txt
# names them); its own build folder, building only those programs and the libraries they link.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_TESTS=OFF -DVESK_TSAN=ON \
	  -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tsan_tests
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)

# The libraries and the tool compiled one source at a time, as VESK_UNITY_LIBS=OFF builds them: a
# source that leans on a header another source of its batch included compiles in a batch and
# fails here. Compiled only; the tests run in `make test`.
unity-off: deps
	@cmake -S . -B build-unity-off -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_TESTS=OFF -DVESK_UNITY_LIBS=OFF \
	  -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX) >/dev/null
	@cmake --build build-unity-off -j $(JOBS)

# The benchmarks' own peers (SUMO beside the simulation, OpenCV beside the night masks, Embree
# beside picking) are large and only the benchmarks need them: installed here, before the build
# looks for them.
bench-deps:
	@command -v sumo >/dev/null 2>&1 || apt-get install -y --no-install-recommends sumo || true
	@dpkg-query -W libopencv-dev libembree-dev >/dev/null 2>&1 || \
	  apt-get install -y --no-install-recommends libopencv-dev libembree-dev || true
	@dpkg-query -W nlohmann-json3-dev libsimdjson-dev >/dev/null 2>&1 || \
	  apt-get install -y --no-install-recommends nlohmann-json3-dev libsimdjson-dev || true

bench: bench-deps build
	@lvp=$$(bash scripts/vulkan-driver) && for b in build/bench/bench_*; do echo "== $$b"; SDL_VIDEODRIVER=x11 VK_DRIVER_FILES=$$lvp VK_ICD_FILENAMES=$$lvp xvfb-run -a -s "-screen 0 1280x1024x24" $$b; done

# make fuzz [FUZZ="archive_fuzz png_fuzz"] [FUZZ_TIME=60]: builds the libFuzzer targets and runs each
# for FUZZ_TIME seconds, starting from its seeds (tests/fuzz/seeds/<target>) and past findings
# (tests/fuzz/findings/<target>). New inputs go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/findings/<target>/.
FUZZ ?= $(basename $(notdir $(wildcard tests/fuzz/*.cpp)))
FUZZ_TIME ?= 60

fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz: needs clang with libFuzzer (apt-get install clang)"; exit 1; }
	@CC=clang CXX=clang++ CXXFLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=OFF -DVESK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ))
	@for t in $(FUZZ); do \
	  mkdir -p build-fuzz/corpus/$$t build-fuzz/findings/$$t; \
	  saved=""; for d in tests/fuzz/seeds/$$t tests/fuzz/findings/$$t; do [ -d $$d ] && saved="$$saved $$d"; done; \
	  leaks=""; asan="$$ASAN_OPTIONS"; \
	  if grep -q "detect_leaks=0" tests/fuzz/$$t.cpp; then leaks="-detect_leaks=0"; asan="$$asan:detect_leaks=0"; fi; \
	  echo "== $$t: $(FUZZ_TIME) s from$${saved:- nothing}"; \
	  ASAN_OPTIONS="$$asan" build-fuzz/tests/fuzz/fuzz_$$t build-fuzz/corpus/$$t $$saved -max_total_time=$(FUZZ_TIME) \
	    -artifact_prefix=build-fuzz/findings/$$t/ $$leaks || exit 1; \
	done

clean:
	rm -rf build build-test build-fuzz build-tsan
