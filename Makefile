# The two entry points of the project (see README.md):
#   make demo   builds the system and runs it end to end with its local stand-ins
#   make test   builds and runs the whole test suite (normal and sanitizer builds)

.PHONY: demo test build setup clean

setup:
	./scripts/setup.sh

build: setup
	./scripts/build-main.sh build

demo: build
	./scripts/demo.sh build

test: setup
	./scripts/test.sh

clean:
	rm -rf build build-asan build-tsan
