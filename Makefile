# Everything starts here: `make run` and `make test` install what is missing,
# build into build/, and start the program or run the tests.

BUILD_DIR ?= build
SAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
PACKAGES := cmake make g++ dpkg-dev qt6-base-dev qt6-base-private-dev libxcb1-dev libgl-dev libssl-dev libre2-dev pkgconf librsvg2-bin fonts-dejavu-core fonts-urw-base35 fonts-symbola
# Debian's own checkers, which the tests and the package target run.
CHECKERS := lintian appstream desktop-file-utils man-db xvfb xdotool
# libFuzzer and the sanitizers' runtime, for the fuzzing targets.
FUZZERS := clang-14 libclang-rt-14-dev
# The layout every source file is checked against.
CHECKERS += clang-format
# The real TLS peers the tests talk to.
CHECKERS += openssl mosquitto
# A Modbus TCP device (whose server needs the serial modules too) and the
# dissector that reads the captures back.
CHECKERS += python3-pymodbus python3-serial python3-serial-asyncio tshark
# An MQTT client the reply rules answer as a broker would.
CHECKERS += mosquitto-clients
# A screen reader's side of the accessibility bus, on a session bus of its own.
CHECKERS += dbus-daemon at-spi2-core python3-pyatspi python3-xlib
# Devices that speak UDP: an SNMP agent and a CoAP server.
CHECKERS += snmpd libcoap3-bin
# A Redis server, the peer of the run without the window.
CHECKERS += redis-server
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build build-sanitize build-fuzz fuzz run test hear bench soak picture package clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		echo "wireshark-common wireshark-common/install-setuid boolean false" | $(SUDO) debconf-set-selections; \
		$(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The same program and tests with AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitize: deps
	cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DTESTSOCKET_SANITIZE=ON
	cmake --build $(SAN_DIR) -j $(JOBS)

# The parsers of outside text under libFuzzer, each for FUZZ_SECONDS seconds
# (30 within `make test`), two at a time; inputs found go to $(FUZZ_DIR)/found.
FUZZ_SECONDS ?= 600
build-fuzz: PACKAGES += $(FUZZERS)
build-fuzz: deps
	cmake -S fuzz -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: build-fuzz
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -j 2

# The local peer the README's first example talks to.
run: PACKAGES += netcat-openbsd
run: build
	./$(BUILD_DIR)/testsocket

test: PACKAGES += $(CHECKERS) $(FUZZERS)
test: FUZZ_SECONDS = 30
test: build build-sanitize build-fuzz
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j 2
	ctest --test-dir $(SAN_DIR) --output-on-failure -j 2
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -j 2

# What a blind user hears, through the screen-reader harness (Orca in a private
# X session; it installs what it needs). Takes about a minute, so apart from `test`.
SCREEN_READER ?= ../shared/tools/screen-reader
hear: build
	tests/hear.sh $(SCREEN_READER) $(BUILD_DIR)/testsocket $(BUILD_DIR)/heard.txt
	tests/hear_datagrams.sh $(SCREEN_READER) $(BUILD_DIR)/testsocket $(BUILD_DIR)/heard-datagrams.txt

# Figures are printed as ratios against a baseline measured in the same run.
# Every mode runs, whatever the one before found; the end lists each target
# missed and each mode that failed, and only then does `make bench` fail.
# The engine's own figures come from the offscreen platform; xwindow.py runs
# the program itself in a real window on a private X server, against nc and
# socat, with and without a screen reader's accessibility client.
BENCHERS := xvfb socat netcat-openbsd openssl dbus at-spi2-core python3-pyatspi python3-xlib
BENCH_MODES := receive-crlf 64 , receive-flat 64 , receive-caret 64 , receive-announce 64 , receive-tls 64 , \
	receive-terminal 64 , receive-times 64 , find 1024 , \
	send 1024 , save 256 , resize 256 , resize-terminal 64 , stall-send 1024 , stall-lookup , stall-resolve , fallback , \
	stall-copy 64 , repeat , capture-write 512 , capture-receive 64 , session-log 64 , receive-rules 64 , \
	udp-receive 64 , udp-receive 64 lines , udp-receive 1400 , udp-send , udp-repeat , \
	bench/xwindow.py ./$(BUILD_DIR)/testsocket 128 , nowindow ./$(BUILD_DIR)/testsocket-run
bench: PACKAGES += $(BENCHERS)
bench: build
	bench/run_all.sh ./$(BUILD_DIR)/bench/testsocket_bench $(BENCH_MODES)

# Seeded random runs of the window against a misbehaving device, over clear
# text, then TLS_RUNS runs with every connection over TLS. A failing seed is
# repeated alone with `make soak SEED=<seed> RUNS=1` (and the same WITHOUT,
# the actions left out, if any, and TLS=1 for a TLS run), which runs only that.
RUNS ?= 10000
TLS_RUNS ?= 2000
SEED ?=
WITHOUT ?=
TLS ?=
SOAK = ./$(BUILD_DIR)/tests/soak/testsocket_soak $(if $(WITHOUT),--without $(WITHOUT))
soak: build
	$(SOAK) --runs $(RUNS) $(if $(SEED),--seed $(SEED)) $(if $(TLS),--tls)
	$(if $(TLS)$(SEED),,$(SOAK) --tls --runs $(TLS_RUNS))

# The README's picture of the window in hex view, drawn by the program itself.
picture: build
	QT_QPA_PLATFORM=offscreen ./$(BUILD_DIR)/docs/testsocket_picture docs/hex-view.png

# A Debian package that installs the program, its manual page, desktop entry,
# AppStream data and icons; Debian's package checker must find no error and no
# warning in it.
package: PACKAGES += $(CHECKERS)
package: build
	cd $(BUILD_DIR) && cpack -G DEB
	lintian --fail-on error,warning $(BUILD_DIR)/testsocket_$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(BUILD_DIR)/CMakeCache.txt)_$$(dpkg --print-architecture).deb

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(FUZZ_DIR)
