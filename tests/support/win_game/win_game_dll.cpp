// The DLL that the Windows game stand-in (win_game.cpp) loads by its bare name from its own folder.
extern "C" __declspec(dllexport) const char* kd_win_game_answer()
{
    return "from the game's folder";
}
