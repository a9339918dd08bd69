# Thin driver over CMake.  `make demo` and `make test` are the two set-up commands.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build test test-smb demo bench sanitize fuzz clean install package

all: build

$(BUILD)/CMakeCache.txt:
	bash tools/deps.sh
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The programs and isamtool into $(DESTDIR)$(PREFIX)/bin.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package (programs, isamtool, mkboard, mkmail, manual pages) in
# $(BUILD)/package, checked by lintian (installs dpkg-dev and lintian when missing).
package: build
	bash tools/deps.sh --package
	bash packaging/deb.sh --lintian $(BUILD) $(BUILD)/package

# The board shared by a real Samba server on the loopback address, against an
# SMB client's byte-range locks (installs samba and impacket when missing; root).
test-smb: build
	bash tools/deps.sh --smb
	bash tests/smb/run.sh $(BUILD)

demo: build
	bash tools/demo.sh $(BUILD)/bin

# AddressSanitizer + UndefinedBehaviorSanitizer build of everything, then its tests.
sanitize:
	$(MAKE) test BUILD=build-san CMAKE_FLAGS="-DCORVALE_SANITIZE=ON -DCORVALE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug"

# libFuzzer harnesses (clang), each run for FUZZ_SECONDS; `make test` only
# replays their corpus.
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-16
fuzz:
	FUZZ_CXX=$(FUZZ_CXX) bash tools/deps.sh --fuzz
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCORVALE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target corvale_fuzzers
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

bench:
	bash tools/deps.sh --bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVALE_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target corvale_benchmarks
	bash bench/run.sh build-bench

clean:
	rm -rf build build-san build-bench build-fuzz
