# Thin wrappers; the work is done by the scripts in scripts/.
.PHONY: all deps build install test test-kernel demo bench fuzz clean

PREFIX ?= /usr/local

all: build

deps:
	scripts/setup-deps

build: deps
	scripts/build normal

# Every program, library, header, pkg-config file and manual page; FFmpeg's
# libraries for quill go to PREFIX/lib/quill. DESTDIR is honoured.
install: build
	cmake --install build/normal --prefix "$(PREFIX)"

test:
	scripts/run-tests

test-kernel:
	scripts/test-kernel

demo:
	scripts/demo

bench:
	scripts/bench

fuzz: deps
	scripts/build fuzz
	scripts/run-fuzz

clean:
	rm -rf build
