# The two commands: `make demo` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: all build demo test test-default test-asan test-tsan bench fuzz format clean

all: build

build:
	@scripts/setup.sh default

demo: build
	@build/default/tools/kestrova demo

test:
	@scripts/setup.sh default asan tsan
	@scripts/run-tests.sh default asan tsan

test-default:
	@scripts/setup.sh default
	@scripts/run-tests.sh default

test-asan:
	@scripts/setup.sh asan
	@scripts/run-tests.sh asan

test-tsan:
	@scripts/setup.sh tsan
	@scripts/run-tests.sh tsan

bench:
	@scripts/setup.sh release
	@scripts/bench.sh

fuzz:
	@scripts/fuzz.sh

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
