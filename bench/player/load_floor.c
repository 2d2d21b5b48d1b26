/* The floor under whx3's CPU: a program that loads the same shared libraries as whx3 (libsndfile
   with everything it pulls in, and SDL's when built against the system's) and does nothing else. */
int main(void)
{
    return 0;
}
