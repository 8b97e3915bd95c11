# The two commands: `make demo` and `make test`. Both install what is missing first.
# JOBS: parallel compile and test jobs (default: the cores this process may use).
JOBS ?= $(shell nproc)
export JOBS

# Sources that clang-format keeps in the repository's style.
FORMAT_FILES = git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc'

.PHONY: all build package demo test test-default test-asan test-tsan bench fuzz format format-check clean

all: build

build:
	@scripts/setup.sh default

# Debian packages of the default build, in build/default/packages.
package: build
	@cmake --build --preset default --target package

demo: build
	@build/default/tools/kestrova demo --out build/demo
	@scripts/demo-qt.sh build/default build/demo

test: format-check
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
	@scripts/setup.sh --packages-only
	@$(FORMAT_FILES) | xargs -0 -r clang-format -i

format-check:
	@scripts/setup.sh --packages-only
	@git rev-parse --is-inside-work-tree >/dev/null
	@$(FORMAT_FILES) | xargs -0 -r clang-format --dry-run --Werror
	@echo "format-check: clean"

clean:
	rm -rf build
