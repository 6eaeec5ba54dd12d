import { describe, expect, it } from 'vitest';
import { filterChange, formatFileSize, formatPercent, formatTime, pageLabel } from '../src/utils/format';

describe('format', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1024 ** 3 * 2.345, '2.35 GB'],
    [1024 ** 5 * 3, '3072 TB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('formatFileSize(%s) = %s', (n, want) => expect(formatFileSize(n)).toBe(want));

  it.each([
    [0.8567, 1, '85.7%'],
    [1, 1, '100.0%'],
    [0, 0, '0%'],
    [0.12345, 2, '12.35%'],
  ])('formatPercent(%s, %s) = %s', (f, d, want) => expect(formatPercent(f, d)).toBe(want));

  it.each([
    ['', '-'],
    [null, '-'],
    ['2024-05-01 14:03:59', '2024/05/01 14:03'],
    ['2024-05-01T09:07:00', '2024/05/01 09:07'],
    ['2024-12-31 23:59', '2024/12/31 23:59'],
    ['not a time', 'not a time'],
  ])('formatTime(%j) = %s', (t, want) => expect(formatTime(t as string)).toBe(want));

  it('writes a zoned time in local time', () => {
    const d = new Date('2024-05-01T06:03:00Z');
    const want = `${d.getFullYear()}/${String(d.getMonth() + 1).padStart(2, '0')}/${String(d.getDate()).padStart(2, '0')} ${String(d.getHours()).padStart(2, '0')}:03`;
    expect(formatTime('2024-05-01T06:03:00Z')).toBe(want);
  });

  // The filter can raise a score (less text to divide by): the tag and tooltip say which way.
  it.each([
    [0.41, 0.42, '+1.0%', '原始相似度: 41.0%，招标过滤增加: 1.0%'],
    [0.95, 0.856, '-9.4%', '原始相似度: 95.0%，招标过滤减少: 9.4%'],
    [0.5, 0.5, '0.0%', '原始相似度: 50.0%，招标过滤减少: 0.0%'],
    [0.5, 0.50004, '0.0%', '原始相似度: 50.0%，招标过滤减少: 0.0%'],
  ])('filterChange(%s, %s)', (original, filtered, tag, tooltip) =>
    expect(filterChange(original, filtered)).toEqual({ tag, tooltip }));

  it.each([
    [3, 'P3'],
    [1, 'P1'],
    [0, ''],
    [undefined, ''],
  ])('pageLabel(%s) = %j', (page, want) => expect(pageLabel(page)).toBe(want));
});
