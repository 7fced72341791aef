// TINY: does nothing but end, for many runs in a row.
int main()
{
    return 0;
}
