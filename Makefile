# The whole set-up on a fresh machine is `make run` or `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SETTINGS ?= config/settings.json

.PHONY: run test build build-asan build-tests unit e2e fuzz bench bootstrap clean phone phone-serve phone-module phone-module-test

# The whole system: lardera-backend on SQLite in .run/backend, the application
# pointed at it, and the operator page opened.
run: bootstrap build
	node scripts/run-system.mjs --settings $(SETTINGS)

# The browser tests drive the sanitizer build of the binary, so one build serves
# every test, and the phone build, so CI builds that too.
test: bootstrap build-asan build-tests phone
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	LARDERA_BINARY=build-asan/lardera LARDERA_BACKEND_BINARY=build-asan/lardera-backend LARDERA_PHONE_BUILD=build-phone npm run --silent test:e2e
	LARDERA_BACKEND_BINARY=build-asan/lardera-backend npm run --silent test:service
	@# The floods measure answer times: alone, so the other tests' load does not decide them.
	LARDERA_BINARY=build-asan/lardera npm run --silent test:flood
	$(MAKE) --no-print-directory phone-module-test
	$(MAKE) --no-print-directory fuzz

bootstrap:
	@./scripts/bootstrap

build:
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLARDERA_TESTS=OFF >/dev/null
	@cmake --build build -j $(JOBS) --target lardera lardera-backend

# The tests compiled with optimisation as well, in the Release folder: some
# faults (a null dereference the optimiser can prove) are reported only there.
# Compiling is the check; they run in the sanitizer build.
build-tests:
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLARDERA_TESTS=ON -DLARDERA_BENCH=OFF >/dev/null
	@cmake --build build -j $(JOBS)

build-asan:
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLARDERA_SANITIZE=ON -DLARDERA_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)

unit: bootstrap build-asan
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

e2e: bootstrap build-asan phone
	LARDERA_BINARY=build-asan/lardera LARDERA_PHONE_BUILD=build-phone npm run --silent test:e2e

# The phone build: build-phone/ is a folder of static files (the page, the
# application as WebAssembly, its worker for offline use) for any web host.
PHONE_PORT ?= 8090
phone: bootstrap phone-module
	@node scripts/build-phone.mjs --module build-wasm --out build-phone

phone-serve: phone build
	node scripts/run-system.mjs --phone --phone-port $(PHONE_PORT)

fuzz: bootstrap
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARDERA_FUZZ=ON -DLARDERA_TESTS=OFF -DLARDERA_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	./tests/fuzz/run-short build-fuzz

bench: bootstrap
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLARDERA_TESTS=OFF -DLARDERA_BENCH=ON >/dev/null
	@cmake --build build -j $(JOBS)
	./bench/run

# The phone build's module: lardera.js + lardera.wasm in build-wasm/, with
# Debian's Emscripten (its JS optimiser needs Debian's node modules).
EMSCRIPTEN_ENV = NODE_PATH=/usr/share/nodejs
phone-module: bootstrap
	@$(EMSCRIPTEN_ENV) emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release -DLARDERA_TESTS=OFF -DLARDERA_BENCH=OFF >/dev/null
	@$(EMSCRIPTEN_ENV) cmake --build build-wasm -j $(JOBS) --target lardera

# The module in node against the native binary: the same road, the same screen.
phone-module-test: build-asan phone-module
	LARDERA_BINARY=build-asan/lardera LARDERA_MODULE_DIR=build-wasm node --test tests/phone/

clean:
	rm -rf build build-asan build-fuzz build-wasm build-phone
