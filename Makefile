# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
LAVAPIPE := $(firstword $(wildcard /usr/share/vulkan/icd.d/lvp_icd.*.json))
SAMPLE := build/sample-game

.PHONY: demo test deps build build-test bench fuzz clean

deps:
	@bash scripts/setup-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS)

demo: build
	@bash scripts/demo build

build-test: deps
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON >/dev/null
	@cmake --build build-test -j $(JOBS)

test: build-test
	cd build-test && SDL_AUDIODRIVER=dummy VK_DRIVER_FILES=$(LAVAPIPE) VK_ICD_FILENAMES=$(LAVAPIPE) \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in build/bench/bench_*; do echo "== $$b"; SDL_VIDEODRIVER=x11 xvfb-run -a -s "-screen 0 1280x1024x24" $$b; done

fuzz: deps
	@CC=clang CXX=clang++ CXXFLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=OFF -DVESK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf build build-test build-fuzz
