# Thin front for the README's commands; CMake does the work.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# CI treats warnings in our own code as errors.
ifeq ($(CI),true)
CMAKE_FLAGS += -DKORVANE_WERROR=ON
endif

.PHONY: deps configure build test bench demo install uninstall package clean fuzz validate

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release --log-level=WARNING $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD_DIR) --target korvane_bench korvane_processor_bench -j $(JOBS)
	@$(BUILD_DIR)/bench/korvane_bench
	@$(BUILD_DIR)/bench/korvane_processor_bench

# Renders a synthesised mix through four presets, then points at the plug-in builds.
demo: configure
	@cmake --build $(BUILD_DIR) --target korvane-render korvane-demo-mix korvane_processor_VST3 \
		korvane_processor_LV2 korvane_processor_Standalone -j $(JOBS)
	@scripts/demo $(BUILD_DIR)
	@echo ""
	@echo "Plug-in builds:"
	@echo "  VST3        $(ARTEFACTS)/VST3/Korvane.vst3"
	@echo "  LV2         $(ARTEFACTS)/LV2/Korvane.lv2"
	@echo "  Standalone  $(ARTEFACTS)/Standalone/Korvane"
	@echo "Install them (into ~/.vst3, ~/.lv2 and ~/.local) with: make install"

ARTEFACTS := $(BUILD_DIR)/processor/korvane_processor_artefacts/Release

# `make install` puts the plug-ins into ~/.vst3 and ~/.lv2 (VST3 presets into ~/.vst3/presets), the
# app and tools into ~/.local/bin and the manual pages, desktop entry, icon and bash completion under
# ~/.local/share. `make install PREFIX=/usr` (or /usr/local) installs for every user of the machine,
# under the prefix; DESTDIR=folder stages either layout. `make uninstall` removes what the last
# install wrote. Both reconfigure the build folder's install layout, which rebuilds nothing.
PREFIX ?=
DESTDIR ?=
install: build
	@if [ -z "$(PREFIX)" ]; then layout=user; prefix="$(HOME)"; else layout=system; prefix="$(PREFIX)"; fi; \
	cmake -S . -B $(BUILD_DIR) --log-level=WARNING -DKORVANE_INSTALL_LAYOUT=$$layout -DCMAKE_INSTALL_PREFIX="$$prefix" && \
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR)

uninstall:
	@DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(BUILD_DIR)/install_manifest.txt -P cmake/Uninstall.cmake

# The Debian package korvane_<version>_amd64.deb in $(BUILD_DIR)/package, checked by lintian.
package: build
	@scripts/install-deps package
	@cmake -S . -B $(BUILD_DIR) --log-level=WARNING -DKORVANE_INSTALL_LAYOUT=system -DCMAKE_INSTALL_PREFIX=/usr
	@cd $(BUILD_DIR) && cpack --config CPackConfig.cmake
	@scripts/lint-package $(BUILD_DIR)/package/korvane_*_amd64.deb

# Steinberg's VST3 validator and pluginval (strictness 10) on the built bundles. They are third-party
# programs kept outside the project: VALIDATORS (default ../shared/tools/validators) says where.
VALIDATORS ?=
validate: configure
	@scripts/install-deps validate
	@cmake --build $(BUILD_DIR) --target korvane_processor_VST3 korvane_processor_LV2 -j $(JOBS)
	@scripts/validate $(BUILD_DIR) $(VALIDATORS)

# Fuzzes the readers of state blobs and preset files with libFuzzer (clang, ASan, UBSan) in its own
# build directory; FUZZ_RUNS inputs per harness.
FUZZ_DIR ?= build-fuzz
FUZZ_RUNS ?= 1000000
fuzz:
	@scripts/install-deps fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON \
		-DKORVANE_BUILD_BENCHMARKS=OFF --log-level=WARNING
	@cmake --build $(FUZZ_DIR) --target korvane_StateRestoreFuzz korvane_PresetReadFuzz -j $(JOBS)
	@scripts/fuzz $(FUZZ_DIR) $(FUZZ_RUNS)

clean:
	@rm -rf $(BUILD_DIR)
