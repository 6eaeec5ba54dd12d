// Risk levels of a pair's overall similarity, shared by the result table, its pills and its counts.

export type RiskLevel = 'high' | 'medium' | 'low';

export function riskLevel(similarity: number): RiskLevel {
  if (similarity >= 0.8) return 'high';
  if (similarity >= 0.5) return 'medium';
  return 'low';
}

export const riskWeight: Record<RiskLevel, number> = { high: 3, medium: 2, low: 1 };

export const riskStyle: Record<RiskLevel, { label: string; color: string; background: string; border: string }> = {
  high: { label: '高风险', color: '#cf1322', background: '#fff1f0', border: '#ffa39e' },
  medium: { label: '中风险', color: '#d46b08', background: '#fff7e6', border: '#ffd591' },
  low: { label: '低风险', color: '#389e0d', background: '#f6ffed', border: '#b7eb8f' },
};

/** The similarity tag's colour; strictly above the bounds, unlike the risk level. */
export function similarityTagColor(similarity: number): 'red' | 'orange' | 'green' {
  if (similarity > 0.8) return 'red';
  if (similarity > 0.5) return 'orange';
  return 'green';
}

/** The check overlay's stage, derived from the percentage alone. */
export function checkStage(percent: number): string {
  if (percent < 25) return '正在解析文档';
  if (percent < 45) return '正在构建文本索引';
  if (percent < 75) return '正在两两比对文档';
  if (percent < 92) return '正在比对图片';
  return '正在生成结果';
}

export function countRisks(similarities: number[]): Record<RiskLevel, number> {
  const counts = { high: 0, medium: 0, low: 0 };
  for (const s of similarities) counts[riskLevel(s)]++;
  return counts;
}
