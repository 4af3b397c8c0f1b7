# The two commands of the README: `make run` and `make test`.
# Both install what is missing (Debian packages, as root or through sudo),
# build x264 and FFmpeg once into a cache, and build both targets; `make test`
# tests both where this machine executes 32-bit code, else win64 alone.
JOBS ?= $(shell nproc)

.PHONY: all packages build build-win32 build-win64 test run clean package

all: build

packages:
	@deps/install-packages.sh

build-win32: packages
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

build-win64: packages
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)

# win64 first: the win32 installer carries the 64-bit converter for 64-bit Windows.
build: build-win64 build-win32

# The win64 suite, then the same tests on the win32 build wherever this
# machine executes 32-bit code (else one line says why that suite was skipped).
test: build
	tests/run-suites.sh -j $(JOBS)

# Runs the x86_64 build, which runs on every machine of ours; the shipping
# 32-bit one runs where 32-bit code does:
# tests/wine-session.sh build/win32 build/win32/wine-run build/win32/dist/Quandril.exe
run: build
	tests/wine-session.sh build/win64 build/win64/wine-run build/win64/dist/Quandril.exe

# The installer and the portable zip of each target, in build/<target>/package/.
package: build
	cmake --build --preset win32 --target quandril_package
	cmake --build --preset win64 --target quandril_package

clean:
	rm -rf build
