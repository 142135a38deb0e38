# The idle benchmark (./vyra bench bench_idle, tools/bench/bench_idle.sh): a Singleton linked to the
# reference main service against this bare GUI loop, each in a Wine prefix of its own.
add_executable(IdleGuiLoop WIN32 Bench/IdleGuiLoop.cpp)
target_link_options(IdleGuiLoop PRIVATE -municode)
