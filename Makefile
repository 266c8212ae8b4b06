# make demo: build, lay out build/run and run the host with the demo scene.
# make test: build and run every test (SANITIZE=1 for the AddressSanitizer + UBSan build).
# make test-writer-only: build, test and install the C writer library alone.
# make test-windows: cross-build for Windows and run the tests under Wine.

SANITIZE ?= 0
ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build-sanitize
  CMAKE_FLAGS = -DQUILLET_SANITIZE=ON -DQUILLET_BENCHMARKS=OFF
else
  BUILD_DIR ?= build
  CMAKE_FLAGS =
endif
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test test-shuffled test-writer-only test-windows demo bench fuzz-build fuzz fuzz-ci soak clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Every test binary run whole, shuffled and twice.
test-shuffled: build
	@bash scripts/run-shuffled.sh $(BUILD_DIR) $(JOBS)

# The writer library alone (-DQUILLET_WRITER_ONLY=ON), with no other package findable, then installed.
test-writer-only:
	@bash scripts/test-writer-only.sh $(JOBS)

test-windows:
	@bash scripts/test-windows.sh build-windows $(JOBS)

# What the demo runs and what README has you try after it (the GStreamer elements, the examples,
# the run folder's Python module), not the tests, so a first run is quick.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quillet-host Quillet quillet_demo_companion quillet-inspect \
	    gstquillet quillet_example_c_companion quillet_python_module
	@bash scripts/demo.sh $(BUILD_DIR)

bench: build
	@$(BUILD_DIR)/bench/quillet_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
	@PYTHONPATH=sdk/python python3 bench/python_writer_bench.py
	@python3 bench/gstreamer_sink_bench.py $(BUILD_DIR)
	@python3 bench/canvas_latency_bench.py $(BUILD_DIR)
	@python3 bench/quilletsrc_bench.py $(BUILD_DIR)
	@python3 bench/canvas_latency_bench.py $(BUILD_DIR) --host-fps 30
	@$(BUILD_DIR)/bench/quillet_tear_count

# The fuzz build: clang, every library instrumented for libFuzzer, ASan and UBSan.
FUZZ_DIR = build-fuzz
SECONDS ?= 60

fuzz-build: deps
	@bash scripts/install-deps.sh clang libclang-rt-14-dev llvm
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON -DQUILLET_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) --target quillet_fuzzers -j $(JOBS)
	@bash scripts/check-fuzz-instrumentation.sh $(FUZZ_DIR)

# Each fuzz target for SECONDS (default 60).
fuzz: fuzz-build
	@BUILD_DIR=$(FUZZ_DIR) bash scripts/fuzz.sh run $(SECONDS)

# CI: the seeds replayed, then a minute of each target.
fuzz-ci: fuzz-build
	@BUILD_DIR=$(FUZZ_DIR) bash scripts/fuzz.sh replay
	@BUILD_DIR=$(FUZZ_DIR) bash scripts/fuzz.sh run 60

# Ten minutes (SOAK_SECONDS) of two hosts, one with the companion, one under the hostile writer;
# their memory, descriptors, mappings and children each minute. Not part of CI.
soak: build
	@bash scripts/soak.sh $(BUILD_DIR)

clean:
	@if [ -d build-windows ]; then bash scripts/wine-run.sh build-windows --stop; fi
	rm -rf build build-sanitize build-fuzz build-windows
