# Thin wrappers; the work is done by the scripts in scripts/.
.PHONY: all deps build test test-kernel demo bench fuzz clean

all: build

deps:
	scripts/setup-deps

build: deps
	scripts/build normal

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
