import { ArrowRightOutlined, DeleteOutlined, EditOutlined, FileTextOutlined, FolderOutlined, MoreOutlined } from '@ant-design/icons';
import { Button, Dropdown, Tooltip } from 'antd';
import { memo } from 'react';
import type { ProjectInfoDTO } from '../../bindings/models';
import Name from '../../components/Name';
import { formatTime } from '../../utils/format';

interface Props {
  project: ProjectInfoDTO;
  onOpen: (p: ProjectInfoDTO) => void;
  onEdit: (p: ProjectInfoDTO) => void;
  onDelete: (p: ProjectInfoDTO) => void;
}

function ProjectCard({ project, onOpen, onEdit, onDelete }: Props) {
  const description = project.description ?? '';
  return (
    <div className="project-card" data-testid="project-card">
      <div className="project-card-head">
        <div className="project-card-tile">
          <FolderOutlined />
        </div>
        <div className="project-card-actions">
          <Button type="primary" size="small" icon={<ArrowRightOutlined />} iconPosition="end" onClick={() => onOpen(project)}>
            打开
          </Button>
          <Dropdown
            trigger={['click']}
            menu={{
              items: [
                { key: 'edit', label: '编辑', icon: <EditOutlined /> },
                { key: 'delete', label: '删除', icon: <DeleteOutlined />, danger: true },
              ],
              onClick: ({ key }) => (key === 'edit' ? onEdit(project) : onDelete(project)),
            }}
          >
            <Button size="small" icon={<MoreOutlined />} aria-label="更多" />
          </Dropdown>
        </div>
      </div>
      <Tooltip title={<Name text={project.name} />} placement="topLeft">
        <div className="project-card-name">
          <Name text={project.name} />
        </div>
      </Tooltip>
      <Tooltip title={description || undefined} placement="topLeft">
        <div className="project-card-desc">{description || '暂无描述'}</div>
      </Tooltip>
      <div className="project-card-band">
        <FileTextOutlined />
        <span>
          {project.docCount ?? 0} 个文档
        </span>
      </div>
      <div className="project-card-foot">
        <span>创建: {formatTime(project.createTime)}</span>
        <span>修改: {formatTime(project.modifyTime)}</span>
      </div>
    </div>
  );
}

export default memo(ProjectCard);
