# make demo: build, lay out build/run and run the host with the demo scene.
# make test: build and run every test (SANITIZE=1 for the AddressSanitizer + UBSan build).

SANITIZE ?= 0
ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build-sanitize
  CMAKE_FLAGS = -DQUILLET_SANITIZE=ON -DQUILLET_BENCHMARKS=OFF
else
  BUILD_DIR ?= build
  CMAKE_FLAGS =
endif
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

bench: build
	@$(BUILD_DIR)/bench/quillet_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

# One minute of fuzzing of the frame header parser (clang and libFuzzer).
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON -DQUILLET_BENCHMARKS=OFF >/dev/null
	@cmake --build build-fuzz --target frame_header_fuzz -j $(JOBS)
	@mkdir -p build-fuzz/corpus && cp -n fuzz/corpus/frame_header/* build-fuzz/corpus/
	@build-fuzz/fuzz/frame_header_fuzz -max_total_time=60 -max_len=1100 build-fuzz/corpus

clean:
	rm -rf build build-sanitize build-fuzz
