# Sourced by tools/demo.sh while the service "Vyra" and the user's Singleton run: a stand-in game
# starts the user helper as a game does, twice, and prints the exit code it got each time: 0 (ready)
# for a token the main service accepts, 0x21000005 for one the scenario answers with 5.
step "A game starts VyraUserHelper.exe and reads its exit code"
cp "$bin/Game.exe" "$demo/"
for token in DEMO-GAME DEMO-GAME-5; do
  wine_in "$demo/Game.exe" "$winstall\\VyraUserHelper\\VyraUserHelper.exe" "$token" || echo "demo: the game failed"
done
