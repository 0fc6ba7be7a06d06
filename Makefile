# Thin front door: dependencies, configure, build, run, test, benchmarks.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24"

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTIONS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the game from its run folder; the game needs a display to show its window.
run: build
	$(if $(DISPLAY),,$(error No display (DISPLAY is not set): the game needs one for its window))
	@cd $(BUILD_DIR)/run && ./vorn

# CI runs this: a warning fails the build (the setting stays in the build folder's cache).
test: CMAKE_OPTIONS += -DVD_WERROR=ON
test: build
	@cd $(BUILD_DIR) && $(XVFB) ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do if [ -x "$$b" ]; then "$$b" || exit 1; fi; done

clean:
	@rm -rf $(BUILD_DIR)
