/* The floor under whx3's CPU: a program that loads the same shared libraries as whx3 (libsndfile
   and the system's SDL2, with everything they pull in) and does nothing else. */
int main(void)
{
    return 0;
}
